// Tests of played receipts: the stanza of one chunk, "played" and
// "played-self", the participant rule and the chunks the client writes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/receipts/played_receipt.h"

namespace ferrule::receipts {
namespace {

Jid pr_jid(std::string_view text) { return *Jid::parse(text); }

std::vector<std::string> pr_ids(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back("P" + std::to_string(i));
  return ids;
}

std::vector<std::string> pr_attr_keys(const Node& node) {
  std::vector<std::string> keys;
  for (const auto& attr : node.attrs) keys.emplace_back(attr.key.view());
  return keys;
}

TEST(PlayedReceiptStanzaTest, TypeFollowsTheReadReceiptRule) {
  struct Case {
    const char* chat;
    bool self;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"15550001@u.zaravuzu.net", false, "played"},   {"15550001@u.zaravuzu.net", true, "played-self"},
      {"1234@lid", true, "played-self"},              {"123-456@g.zaravuzu.net", true, "played"},
      {"status@broadcast", true, "played"},           {"777@broadcast", true, "played"},
      {"120363@newsletter", false, "played-self"},
  };
  for (const auto& c : cases) {
    const auto node = build_played_receipt(pr_jid(c.chat), std::nullopt, pr_ids(1), "1700", c.self);
    EXPECT_EQ(node.attr_str("type")->str(), c.type) << c.chat << " self=" << c.self;
  }
}

TEST(PlayedReceiptStanzaTest, AParticipantIsKeptOnlyForGroupsAndBroadcasts) {
  const auto participant = pr_jid("15550002:3@u.zaravuzu.net");
  const auto direct = build_played_receipt(pr_jid("15550001@u.zaravuzu.net"), participant, pr_ids(1), "1700", false);
  EXPECT_EQ(pr_attr_keys(direct), (std::vector<std::string>{"to", "type", "id", "t"}));
  const auto group = build_played_receipt(pr_jid("123-456@g.zaravuzu.net"), participant, pr_ids(1), "1700", false);
  EXPECT_EQ(pr_attr_keys(group), (std::vector<std::string>{"to", "type", "id", "t", "participant"}));
  EXPECT_EQ(group.attr_str("participant")->str(), "15550002:3@u.zaravuzu.net");
  const auto status = build_played_receipt(pr_jid("status@broadcast"), participant, pr_ids(3), "1700", false);
  EXPECT_EQ(pr_attr_keys(status), (std::vector<std::string>{"to", "type", "id", "t", "participant"}))
      << "no class and no peer_participant_pn";
  ASSERT_NE(status.children(), nullptr);
  const auto& list = status.children()->front();
  EXPECT_EQ(list.tag.view(), "list");
  ASSERT_EQ(list.children()->size(), 2U);
  EXPECT_EQ(list.children()->at(0).attr_str("id")->str(), "P1");
  EXPECT_EQ(list.children()->at(1).attr_str("id")->str(), "P2");
}

class PlayedReceiptSendTest : public ferrule::client::test::ClientFixture {};

TEST_F(PlayedReceiptSendTest, TwoHundredFiftySevenIdsGoOutAsTwoStanzas) {
  const auto sent = wait(send_played_receipt(*client_, pr_jid("15550001@u.zaravuzu.net"), std::nullopt, pr_ids(257)));
  ASSERT_TRUE(sent) << sent.error().debug_string();
  ASSERT_EQ(sink_->written.size(), 2U);
  EXPECT_EQ(sink_->written[0].attr_str("id")->str(), "P0");
  EXPECT_EQ(sink_->written[0].children()->front().children()->size(), 255U);
  EXPECT_EQ(sink_->written[1].attr_str("id")->str(), "P256");
  EXPECT_EQ(sink_->written[1].children(), nullptr);
  EXPECT_EQ(sink_->written[0].attr_str("t")->str(), sink_->written[1].attr_str("t")->str());
  const auto none = wait(send_played_receipt(*client_, pr_jid("15550001@u.zaravuzu.net"), std::nullopt, {}));
  EXPECT_TRUE(none);
  EXPECT_EQ(sink_->written.size(), 2U) << "nothing for no ids";
}

}  // namespace
}  // namespace ferrule::receipts
