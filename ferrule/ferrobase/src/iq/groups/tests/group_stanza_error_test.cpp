// The group readers' error: texts, debug forms, causes and copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::BinaryError;
using binary::JidError;

TEST(GroupStanzaErrorTest, TextsAndDebugForms) {
  struct Case {
    GroupStanzaError error;
    std::string message;
    std::string debug;
  };
  std::vector<Case> cases;
  cases.push_back({GroupStanzaError::text("missing required attribute \"id\""), "missing required attribute \"id\"",
                   "Message(\"missing required attribute \\\"id\\\"\")"});
  cases.push_back({GroupStanzaError::binary(BinaryError::missing_attr("jid")), "Missing required attribute: jid",
                   "Binary(" + BinaryError::missing_attr("jid").debug_string() + ")"});
  cases.push_back({GroupStanzaError::jid(JidError::invalid_format("x")), JidError::invalid_format("x").to_string(),
                   "Jid(InvalidFormat(\"x\"))"});
  cases.push_back({GroupStanzaError::invalid_group_jid(JidError::invalid_format("x")),
                   "invalid group jid: " + JidError::invalid_format("x").to_string(),
                   "InvalidGroupJid(InvalidFormat(\"x\"))"});
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    const auto copy = c.error.clone();
    EXPECT_EQ(copy.kind(), c.error.kind());
    EXPECT_EQ(copy.message(), c.message);
  }
}

TEST(GroupStanzaErrorTest, CauseStaysReachable) {
  std::vector<BinaryError> recorded;
  recorded.push_back(BinaryError::attr_parse("Failed to parse bool from 'x' for key 'k'"));
  const auto error = GroupStanzaError::binary(BinaryError::attr_list(std::move(recorded)));
  ASSERT_NE(error.binary_cause(), nullptr);
  EXPECT_EQ(error.binary_cause()->kind(), BinaryError::Kind::AttrList);
  EXPECT_EQ(error.jid_cause(), nullptr);
  const auto copy = error.clone();
  ASSERT_NE(copy.binary_cause(), nullptr);
  ASSERT_EQ(copy.binary_cause()->errors().size(), 1u);
  EXPECT_EQ(copy.binary_cause()->errors()[0].text(), "Failed to parse bool from 'x' for key 'k'");

  EXPECT_EQ(GroupStanzaError::text("t").binary_cause(), nullptr);
  EXPECT_NE(GroupStanzaError::invalid_group_jid(JidError::invalid_format("y")).jid_cause(), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
