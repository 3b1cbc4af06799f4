// Tests of read receipts: the stanza of one chunk, the choice of "read" and
// "read-self", and the chunks the client writes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/receipts/read_receipt.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::receipts {
namespace {

using ferrule::client::test::RecordingSink;
using ferrule::ferrobase::binary::JidServer;

Jid rr_jid(std::string_view text) { return *Jid::parse(text); }

std::vector<std::string> rr_ids(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back("M" + std::to_string(i));
  return ids;
}

std::optional<std::string> rr_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  return value->str();
}

/// The ids one receipt names: "id", then its list's items.
std::vector<std::string> rr_named_ids(const Node& receipt) {
  std::vector<std::string> out{*rr_attr(receipt, "id")};
  if (const auto* children = receipt.children()) {
    for (const auto& list : *children) {
      if (list.tag.view() != "list") continue;
      for (const auto& item : *list.children()) out.push_back(*rr_attr(item, "id"));
    }
  }
  return out;
}

TEST(ReadReceiptStanzaTest, OneIdHasNoChildrenAndMoreIdsGoIntoAList) {
  const auto one = build_read_receipt(rr_jid("15550001@u.zaravuzu.net"), std::nullopt, rr_ids(1), "read", "1700",
                                      std::nullopt);
  EXPECT_EQ(one.tag.view(), "receipt");
  EXPECT_EQ(one.children(), nullptr);
  EXPECT_EQ(rr_attr(one, "id"), "M0");
  EXPECT_EQ(rr_attr(one, "t"), "1700");
  EXPECT_EQ(rr_attr(one, "participant"), std::nullopt);
  EXPECT_EQ(rr_attr(one, "class"), std::nullopt);

  const auto three = build_read_receipt(rr_jid("123-456@g.zaravuzu.net"), rr_jid("15550001@u.zaravuzu.net"),
                                        rr_ids(3), "read", "1700", std::nullopt);
  EXPECT_EQ(rr_named_ids(three), rr_ids(3));
  EXPECT_EQ(rr_attr(three, "participant"), "15550001@u.zaravuzu.net");
  // Attribute order: to, type, id, t, participant.
  std::vector<std::string> keys;
  for (const auto& [key, value] : three.attrs) keys.push_back(std::string(key.view()));
  EXPECT_EQ(keys, (std::vector<std::string>{"to", "type", "id", "t", "participant"}));
}

TEST(ReadReceiptStanzaTest, TypeByChatAndSetting) {
  const struct {
    std::string chat;
    bool disabled;
    std::string_view type;
  } cases[] = {
      {"15550001@u.zaravuzu.net", false, "read"},  {"15550001@u.zaravuzu.net", true, "read-self"},
      {"900100@lid", true, "read-self"},            {"123-456@g.zaravuzu.net", true, "read"},
      {"status@broadcast", true, "read"},           {"777@broadcast", true, "read"},
      {"120363@newsletter", false, "read-self"},    {"120363@newsletter", true, "read-self"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat + (c.disabled ? " off" : " on"));
    EXPECT_EQ(read_receipt_type(rr_jid(c.chat), c.disabled), c.type);
  }
}

TEST(ReadReceiptStanzaTest, TimeBeforeTheEpochIsZero) {
  EXPECT_EQ(receipt_time_text(-5'000), "0");
  EXPECT_EQ(receipt_time_text(999), "0");
  EXPECT_EQ(receipt_time_text(1'700'000'000'123), "1700000000");
}

class ReadReceiptSendTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ferrule::ferrobase::store::device::Device device;
    device.pn = rr_jid("15559990000:4@u.zaravuzu.net");
    device.read_receipts_disabled = disabled_;
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr), std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_,
         .persistence = persistence_,
         .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
    caches_ = std::make_shared<ferrule::cache::ClientCaches>(
        ferrule::cache::build_client_caches(ferrule::cache::ClientCacheConfig{}));
    ASSERT_TRUE(client_->install_caches(caches_));
    ClientFixture::SetUp();
  }

  std::expected<void, ferrule::request::ClientError> send(Jid chat, std::optional<Jid> sender,
                                                          std::vector<std::string> ids) {
    auto done = start(send_read_receipt(*client_, std::move(chat), std::move(sender), std::move(ids)));
    settle();
    EXPECT_TRUE(done->has_value());
    return **done;
  }

  bool disabled_ = false;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::cache::ClientCaches> caches_;
};

TEST_F(ReadReceiptSendTest, SixHundredIdsGoOutInChunksOf256InOrder) {
  const auto ids = rr_ids(600);
  ASSERT_TRUE(send(rr_jid("15550001@u.zaravuzu.net"), std::nullopt, ids));
  ASSERT_EQ(sink_->written.size(), 3u);
  std::vector<std::string> named;
  const std::size_t expected_sizes[] = {256, 256, 88};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto chunk = rr_named_ids(sink_->written[i]);
    EXPECT_EQ(chunk.size(), expected_sizes[i]);
    EXPECT_EQ(rr_attr(sink_->written[i], "type"), "read");
    named.insert(named.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(named, ids);
  EXPECT_EQ(rr_attr(sink_->written[0], "id"), "M0");
  EXPECT_EQ(rr_attr(sink_->written[1], "id"), "M256");
}

TEST_F(ReadReceiptSendTest, EmptyListSendsNothingAndAFailedChunkStopsTheRest) {
  ASSERT_TRUE(send(rr_jid("15550001@u.zaravuzu.net"), std::nullopt, {}));
  EXPECT_TRUE(sink_->raw.empty());

  sink_->fail_with = ferrule::request::ClientError::not_connected();
  const auto failed = send(rr_jid("15550001@u.zaravuzu.net"), std::nullopt, rr_ids(300));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ferrule::request::ClientError::Kind::NotConnected);
  EXPECT_EQ(sink_->raw.size(), 1u);  // the second chunk was never written
}

TEST_F(ReadReceiptSendTest, StatusFromALidAuthorNamesTheKnownPhoneNumber) {
  ferrule::cache::LidPnEntry entry;
  entry.lid = std::make_shared<const std::string>("900100");
  entry.phone_number = std::make_shared<const std::string>("15550002");
  start([](std::shared_ptr<ferrule::cache::ClientCaches> caches, ferrule::cache::LidPnEntry pair) -> ferrule::ferrobase::support::Task<bool> {
    co_await ferrule::cache::lid_pn_cache::insert(*caches->lid_pn, std::move(pair));
    co_return true;
  }(caches_, entry));
  settle();

  ASSERT_TRUE(send(rr_jid("status@broadcast"), rr_jid("900100@lid"), {"S1"}));
  ASSERT_TRUE(send(rr_jid("status@broadcast"), rr_jid("900200@lid"), {"S2"}));
  ASSERT_EQ(sink_->written.size(), 2u);
  const auto& known = sink_->written[0];
  EXPECT_EQ(rr_attr(known, "class"), "status");
  EXPECT_EQ(rr_attr(known, "participant"), "900100@lid");
  EXPECT_EQ(rr_attr(known, "peer_participant_pn"), "15550002@u.zaravuzu.net");
  EXPECT_EQ(rr_attr(sink_->written[1], "peer_participant_pn"), std::nullopt);
  EXPECT_EQ(rr_attr(sink_->written[1], "class"), "status");
}

class ReadReceiptsOffTest : public ReadReceiptSendTest {
 protected:
  ReadReceiptsOffTest() { disabled_ = true; }
};

TEST_F(ReadReceiptsOffTest, DirectChatsGetReadSelfGroupsStillRead) {
  ASSERT_TRUE(send(rr_jid("15550001@u.zaravuzu.net"), std::nullopt, {"A"}));
  ASSERT_TRUE(send(rr_jid("123-456@g.zaravuzu.net"), rr_jid("15550001@u.zaravuzu.net"), {"B"}));
  ASSERT_EQ(sink_->written.size(), 2u);
  EXPECT_EQ(rr_attr(sink_->written[0], "type"), "read-self");
  EXPECT_EQ(rr_attr(sink_->written[1], "type"), "read");
  EXPECT_EQ(rr_attr(sink_->written[1], "participant"), "15550001@u.zaravuzu.net");
}

}  // namespace
}  // namespace ferrule::receipts
