#include "ferrule/ferrobase/src/stanza/slot_attrs.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::stanza {
namespace {

using binary::BinaryError;
using binary::Node;
using binary::NodeBuilder;

TEST(SlotAttrs, OptionalU64) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
    std::string error;  // empty: none
  } cases[] = {
      {"+42", 42, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"-1", std::nullopt, "Failed to parse u64 from '-1' for key 'sts': invalid digit found in string"},
      {"", std::nullopt, "Failed to parse u64 from '' for key 'sts': cannot parse integer from empty string"},
      {"18446744073709551616", std::nullopt,
       "Failed to parse u64 from '18446744073709551616' for key 'sts': number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    const Node node = NodeBuilder("message").attr("sts", c.text).build();
    const auto ref = node.as_ref();
    SlotAttrs attrs(ref.attrs);
    EXPECT_EQ(attrs.optional_u64(MessageAttr::Sts), c.value) << c.text;
    if (c.error.empty()) {
      EXPECT_TRUE(attrs.errors().empty());
    } else {
      ASSERT_EQ(attrs.errors().size(), 1u);
      EXPECT_EQ(attrs.errors()[0].kind(), BinaryError::Kind::AttrParse);
      EXPECT_EQ(attrs.errors()[0].text(), c.error);
    }
  }
}

TEST(SlotAttrs, KeyNamesFollowTheSlot) {
  const Node node = NodeBuilder("message").attr("server_id", "x").attr("verified_name", "y").build();
  const auto ref = node.as_ref();
  SlotAttrs attrs(ref.attrs);
  EXPECT_FALSE(attrs.optional_u64(MessageAttr::ServerId).has_value());
  EXPECT_FALSE(attrs.optional_u64(MessageAttr::VerifiedName).has_value());
  EXPECT_FALSE(attrs.optional_u64(MessageAttr::Sts).has_value());  // absent: no error
  ASSERT_EQ(attrs.errors().size(), 2u);
  EXPECT_EQ(attrs.errors()[0].text(), "Failed to parse u64 from 'x' for key 'server_id': invalid digit found in string");
  EXPECT_EQ(attrs.errors()[1].text(),
            "Failed to parse u64 from 'y' for key 'verified_name': invalid digit found in string");
}

TEST(SlotAttrs, OptionalJid) {
  const binary::Jid lid{binary::CompactText("5"), binary::JidServer::Lid, 0, 1, 0};
  const Node node = NodeBuilder("message")
                        .attr("participant_pn", "77@u.zaravuzu.net")
                        .attr_jid("participant_lid", lid)
                        .attr("sender_pn", "no-at-sign")
                        .build();
  const auto ref = node.as_ref();
  SlotAttrs attrs(ref.attrs);
  EXPECT_EQ(attrs.optional_jid(MessageAttr::ParticipantPn), binary::Jid::with_user("77"));
  EXPECT_EQ(attrs.optional_jid(MessageAttr::ParticipantLid), lid);
  EXPECT_FALSE(attrs.optional_jid(MessageAttr::SenderLid).has_value());
  EXPECT_TRUE(attrs.errors().empty());
  EXPECT_FALSE(attrs.optional_jid(MessageAttr::SenderPn).has_value());
  ASSERT_EQ(attrs.errors().size(), 1u);
  EXPECT_EQ(attrs.errors()[0].text(), "Invalid JID: no-at-sign");
}

TEST(SlotAttrs, RequiredJid) {
  const Node node = NodeBuilder("message").attr("participant", "bad").attr("from", "1@g.zaravuzu.net").build();
  const auto ref = node.as_ref();
  SlotAttrs attrs(ref.attrs);
  const auto from = attrs.required_jid(MessageAttr::From);
  ASSERT_TRUE(from.has_value());
  EXPECT_EQ(from->server, binary::JidServer::Group);
  const auto participant = attrs.required_jid(MessageAttr::Participant);
  ASSERT_FALSE(participant.has_value());
  EXPECT_EQ(participant.error().kind(), BinaryError::Kind::Jid);

  const Node empty = NodeBuilder("message").build();
  const auto empty_ref = empty.as_ref();
  SlotAttrs none(empty_ref.attrs);
  const auto missing = none.required_jid(MessageAttr::From);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), BinaryError::Kind::MissingAttr);
  EXPECT_EQ(missing.error().text(), "from");
  EXPECT_TRUE(none.errors().empty());
}

TEST(SlotAttrs, FirstOccurrenceWins) {
  Node node(binary::CompactText("message"));
  node.attrs.push_back(binary::CompactText("sts"), binary::AttrValue(binary::CompactText("1")));
  node.attrs.push_back(binary::CompactText("sts"), binary::AttrValue(binary::CompactText("2")));
  const auto ref = node.as_ref();
  SlotAttrs attrs(ref.attrs);
  EXPECT_EQ(attrs.optional_u64(MessageAttr::Sts), 1u);
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
