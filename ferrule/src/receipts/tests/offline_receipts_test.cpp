// Tests of the aggregate receipts of an offline drain: grouping by
// addressing, chunks of 256 ids, and the flush task's sends.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/receipts/offline_receipts.h"
#include "testkit/support/log_capture.h"

namespace ferrule::receipts {
namespace {

using ferrule::ferrobase::binary::Jid;

Jid or_jid(std::string_view text) { return *Jid::parse(text); }

SharedInfo or_info(std::string id, std::string_view chat, std::string_view sender, bool is_group = false) {
  auto info = std::make_shared<MessageInfo>();
  info->id = std::move(id);
  info->source.chat = or_jid(chat);
  info->source.sender = or_jid(sender);
  info->source.is_group = is_group;
  info->offline = true;
  return info;
}

std::optional<std::string> or_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  return value->str();
}

/// The ids of the <item> children of a receipt's <list>.
std::vector<std::string> or_items(const Node& receipt) {
  std::vector<std::string> ids;
  if (const auto* children = receipt.children()) {
    EXPECT_EQ(children->size(), 1U);
    EXPECT_EQ(children->front().tag.view(), "list");
    EXPECT_TRUE(children->front().attrs.empty());
    for (const auto& item : *children->front().children()) {
      EXPECT_EQ(item.tag.view(), "item");
      ids.push_back(*or_attr(item, "id"));
    }
  }
  return ids;
}

TEST(OfflineReceiptsTest, OneReceiptHasIdAndTimeAndNoChildren) {
  const std::vector<SharedInfo> list{or_info("A1", "15550001@u.zaravuzu.net", "15550001:2@u.zaravuzu.net")};
  const auto groups = group_offline_receipts(list, true);
  ASSERT_EQ(groups.size(), 1U);
  const auto stanzas = aggregate_receipt_stanzas(groups[0], true, "1700000000");
  ASSERT_EQ(stanzas.size(), 1U);
  EXPECT_EQ(or_attr(stanzas[0], "to"), "15550001:2@u.zaravuzu.net");
  EXPECT_EQ(or_attr(stanzas[0], "id"), "A1");
  EXPECT_EQ(or_attr(stanzas[0], "t"), "1700000000");
  EXPECT_EQ(or_attr(stanzas[0], "type"), std::nullopt);
  EXPECT_EQ(stanzas[0].children(), nullptr);
}

TEST(OfflineReceiptsTest, ThreeHundredReceiptsOfOneChatMakeTwoStanzas) {
  std::vector<SharedInfo> list;
  for (int i = 1; i <= 300; ++i) {
    list.push_back(or_info("M" + std::to_string(i), "15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net"));
  }
  const auto groups = group_offline_receipts(list, true);
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].ids.size(), 300U);
  const auto stanzas = aggregate_receipt_stanzas(groups[0], true, "5");
  ASSERT_EQ(stanzas.size(), 2U);
  EXPECT_EQ(or_attr(stanzas[0], "id"), "M1");
  const auto first_items = or_items(stanzas[0]);
  ASSERT_EQ(first_items.size(), 255U);
  EXPECT_EQ(first_items.front(), "M2");
  EXPECT_EQ(first_items.back(), "M256");
  EXPECT_EQ(or_attr(stanzas[1], "id"), "M257");
  const auto second_items = or_items(stanzas[1]);
  ASSERT_EQ(second_items.size(), 43U);
  EXPECT_EQ(second_items.back(), "M300");
}

TEST(OfflineReceiptsTest, GroupsByAddressingInOrderOfFirstAppearance) {
  const std::vector<SharedInfo> list{
      or_info("G1", "120363-1@g.zaravuzu.net", "15550001@u.zaravuzu.net", true),
      or_info("D1", "15550003@u.zaravuzu.net", "15550003:1@u.zaravuzu.net"),
      or_info("G2", "120363-1@g.zaravuzu.net", "15550002@u.zaravuzu.net", true),  // other participant
      or_info("D2", "15550003@u.zaravuzu.net", "15550003:2@u.zaravuzu.net"),      // other device
      or_info("G3", "120363-1@g.zaravuzu.net", "15550001@u.zaravuzu.net", true),
      or_info("S1", "status@broadcast", "15550004@u.zaravuzu.net", true),
      or_info("N1", "120363777@newsletter", "120363777@newsletter"),  // no receipt at all
  };
  const auto groups = group_offline_receipts(list, false);
  ASSERT_EQ(groups.size(), 5U);
  EXPECT_EQ(groups[0].ids, (std::vector<std::string>{"G1", "G3"}));
  EXPECT_EQ(groups[1].ids, std::vector<std::string>{"D1"});
  EXPECT_EQ(groups[2].ids, std::vector<std::string>{"G2"});
  EXPECT_EQ(groups[3].ids, std::vector<std::string>{"D2"});
  EXPECT_EQ(groups[4].ids, std::vector<std::string>{"S1"});

  // With the availability flag clear: "inactive", except the status update.
  const auto group_stanza = aggregate_receipt_stanzas(groups[0], false, "9");
  EXPECT_EQ(or_attr(group_stanza[0], "type"), "inactive");
  EXPECT_EQ(or_attr(group_stanza[0], "participant"), "15550001@u.zaravuzu.net");
  EXPECT_EQ(or_items(group_stanza[0]), std::vector<std::string>{"G3"});
  EXPECT_EQ(or_attr(aggregate_receipt_stanzas(groups[1], false, "9")[0], "type"), "inactive");
  const auto status = aggregate_receipt_stanzas(groups[4], false, "9");
  EXPECT_EQ(or_attr(status[0], "type"), std::nullopt);
  EXPECT_EQ(or_attr(status[0], "class"), "status");
}

class OfflineFlushTest : public ferrule::client::test::ClientFixture {};

TEST_F(OfflineFlushTest, FlushSendsFewStanzasInsideTheScope) {
  advance(std::chrono::seconds(123));
  std::vector<SharedInfo> list;
  for (int i = 0; i < 260; ++i) {
    list.push_back(or_info("A" + std::to_string(i), "15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net"));
  }
  for (int i = 0; i < 3; ++i) {
    list.push_back(or_info("B" + std::to_string(i), "120363-1@g.zaravuzu.net", "15550002@u.zaravuzu.net", true));
  }
  ASSERT_TRUE(start_offline_receipt_flush(client_, list));
  EXPECT_EQ(client_->flush_scope()->pending(), 1U);
  settle();
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
  ASSERT_EQ(sink_->written.size(), 3U);
  EXPECT_EQ(or_attr(sink_->written[0], "id"), "A0");
  EXPECT_EQ(or_attr(sink_->written[0], "t"), std::to_string(ferrule::ferrobase::support::ManualClock::kDefaultSystemStart.count() + 123));
  EXPECT_EQ(or_attr(sink_->written[1], "id"), "A256");
  EXPECT_EQ(or_attr(sink_->written[2], "to"), "120363-1@g.zaravuzu.net");

  // A closed scope: dropped unsent, no task.
  client_->flush_scope()->close();
  EXPECT_FALSE(start_offline_receipt_flush(client_, list));
  settle();
  EXPECT_EQ(sink_->written.size(), 3U);
}

TEST_F(OfflineFlushTest, NotConnectedSendsNothingAndLogsNoWarning) {
  client_->connection_ended();  // drops the writer
  testkit::support::LogCapture log("Client/Receipt");
  std::vector<SharedInfo> list{or_info("A1", "15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net"),
                               or_info("A2", "15550002@u.zaravuzu.net", "15550002@u.zaravuzu.net")};
  ASSERT_TRUE(start_offline_receipt_flush(client_, list));
  settle();
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
  for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("warn")) << line;
}

}  // namespace
}  // namespace ferrule::receipts
