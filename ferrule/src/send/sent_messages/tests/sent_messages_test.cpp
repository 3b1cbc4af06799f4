// Tests of the sent messages kept for retries: the store alone (cache off),
// the bounded cache in front of the store, taking, peeking, reading for
// repair under the chat's other addressing form, and expiry.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "testkit/support/log_capture.h"

namespace ferrule::send::sent_messages {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferroschema::Message;

/// The sent_messages table in memory; everything else is unused.
class SmMemoryStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  SmMemoryStore() : ForwardingStoreBackend(nullptr) {}

  StoreTask<void> store_sent_message(std::string chat, std::string id, Bytes payload) override {
    ++writes;
    if (fail) co_return std::unexpected(StoreError::retries_exhausted("sent_messages"));
    rows[{std::move(chat), std::move(id)}] = std::move(payload);
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  StoreTask<std::optional<Bytes>> get_sent_message(std::string chat, std::string id) override {
    if (fail) co_return std::unexpected(StoreError::retries_exhausted("sent_messages"));
    const auto found = rows.find({chat, id});
    if (found == rows.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(found->second);
  }
  StoreTask<std::optional<Bytes>> take_sent_message(std::string chat, std::string id) override {
    ++takes;
    if (fail) co_return std::unexpected(StoreError::retries_exhausted("sent_messages"));
    const auto found = rows.find({chat, id});
    if (found == rows.end()) co_return std::optional<Bytes>{};
    auto payload = std::move(found->second);
    rows.erase(found);
    co_return std::optional<Bytes>(std::move(payload));
  }

  std::map<std::pair<std::string, std::string>, Bytes> rows;
  int writes = 0;
  int takes = 0;
  bool fail = false;
};

Message sm_text(const std::string& text) {
  Message message;
  message.set_conversation(text);
  return message;
}

Jid sm_jid(std::string_view text) { return *Jid::parse(text); }

class SentMessagesTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    client_ = ferrule::client::Client::create({.runtime = runtime_, .store = store_});
    ferrule::cache::ClientCacheConfig config;
    config.sent_message_limit = limit_;
    caches_ = std::make_shared<ferrule::cache::ClientCaches>(
        ferrule::cache::build_client_caches(config, [this] { return cache_now_; }));
    ASSERT_TRUE(client_->install_caches(caches_));
    ClientFixture::SetUp();
  }

  template <class T>
  T go(Task<T> task) {
    auto out = start(std::move(task));
    settle();
    EXPECT_TRUE(out->has_value());
    return std::move(**out);
  }
  void go(Task<void> task) {
    auto out = start([](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
    settle();
    EXPECT_TRUE(out->has_value());
  }

  void keep(std::string chat, std::string id, const std::string& text) {
    go(store(client_, sm_jid(chat), std::move(id), sm_text(text)));
  }
  std::optional<std::string> take(std::string chat, std::string id) {
    auto message = go(take_for_retry(client_, SentMessageKey{std::move(id), sm_jid(chat)}));
    if (!message) return std::nullopt;
    return message->conversation();
  }
  void learn(std::string lid, std::string phone) {
    ferrule::cache::LidPnEntry entry;
    entry.lid = std::make_shared<const std::string>(std::move(lid));
    entry.phone_number = std::make_shared<const std::string>(std::move(phone));
    go(ferrule::cache::lid_pn_cache::insert(*caches_->lid_pn, entry));
  }
  static std::optional<std::string> text_of(const std::optional<SentPayload>& payload) {
    if (!payload || !*payload) return std::nullopt;
    Message message;
    if (!ferrule::ferroschema::decode_message(std::span(**payload), message)) return std::nullopt;
    return message.conversation();
  }

  ferrule::cache::CacheLimit limit_{0, ferrule::cache::CacheDuration{300, 0}};
  std::uint64_t cache_now_ = 1;
  std::shared_ptr<SmMemoryStore> store_ = std::make_shared<SmMemoryStore>();
  std::shared_ptr<ferrule::cache::ClientCaches> caches_;
};

TEST_F(SentMessagesTest, CacheOffKeepsMessagesInTheStoreOnly) {
  keep("15550001@u.zaravuzu.net", "M1", "first");
  keep("15550001@u.zaravuzu.net", "M1", "second");  // the same key again replaces the row
  EXPECT_FALSE(cache_on(*client_));
  EXPECT_EQ(store_->rows.size(), 1u);
  EXPECT_EQ(go(peek_cached(*client_, SentMessageKey{"M1", sm_jid("15550001@u.zaravuzu.net")})), nullptr);
  EXPECT_EQ(text_of(go(get(*client_, SentMessageKey{"M1", sm_jid("15550001@u.zaravuzu.net")}))), "second");

  EXPECT_EQ(take("15550001@u.zaravuzu.net", "M1"), "second");
  EXPECT_EQ(take("15550001@u.zaravuzu.net", "M1"), std::nullopt);
  EXPECT_TRUE(store_->rows.empty());
}

TEST_F(SentMessagesTest, TheChatIsKeptUnderItsLidWhenKnown) {
  learn("900100", "15550001");
  keep("15550001@u.zaravuzu.net", "M1", "hello");
  ASSERT_EQ(store_->rows.size(), 1u);
  EXPECT_EQ(store_->rows.begin()->first.first, "900100@lid");
  const auto key = go(sent_message_key(*client_, sm_jid("15550001:3@u.zaravuzu.net"), "M1"));
  EXPECT_EQ(key.chat, sm_jid("900100:3@lid"));
}

TEST_F(SentMessagesTest, RepairFindsAMessageKeptUnderThePhoneNumberAfterTheLidBecameKnown) {
  keep("15550001@u.zaravuzu.net", "M1", "before");
  learn("900100", "15550001");
  // The key is now the LID, which misses; the chat as given finds it.
  EXPECT_EQ(text_of(go(load_for_repair(*client_, sm_jid("15550001@u.zaravuzu.net"), "M1"))), "before");
  // Asked with the LID chat: the phone-number counterpart finds it.
  EXPECT_EQ(text_of(go(load_for_repair(*client_, sm_jid("900100@lid"), "M1"))), "before");
  // Without a known counterpart there is nothing.
  EXPECT_EQ(go(load_for_repair(*client_, sm_jid("900999@lid"), "M1")), std::nullopt);
  // Repair reads never remove anything.
  EXPECT_EQ(store_->rows.size(), 1u);
}

TEST_F(SentMessagesTest, StoreFailuresAreLoggedAndShowAsAbsent) {
  testkit::support::LogCapture capture(kLogTarget);
  store_->fail = true;
  keep("15550001@u.zaravuzu.net", "M1", "lost");
  EXPECT_EQ(take("15550001@u.zaravuzu.net", "M1"), std::nullopt);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Failed to store sent message to DB: "), std::string::npos);
  EXPECT_NE(lines[1].find("Failed to read sent message from DB for 15550001@u.zaravuzu.net:M1: "), std::string::npos);
}

class SentMessagesCachedTest : public SentMessagesTest {
 protected:
  SentMessagesCachedTest() { limit_ = ferrule::cache::CacheLimit{2, ferrule::cache::CacheDuration{300, 0}}; }
};

TEST_F(SentMessagesCachedTest, ACachedTakeServesOnceAndDeletesTheStoredCopy) {
  keep("123-456@g.zaravuzu.net", "G1", "group text");
  EXPECT_TRUE(cache_on(*client_));
  EXPECT_EQ(store_->rows.size(), 1u);  // written in the background
  const SentMessageKey key{"G1", sm_jid("123-456@g.zaravuzu.net")};
  auto peeked = go(peek_cached(*client_, key));
  ASSERT_NE(peeked, nullptr);
  EXPECT_EQ(peeked->conversation(), "group text");

  EXPECT_EQ(take("123-456@g.zaravuzu.net", "G1"), "group text");
  EXPECT_TRUE(store_->rows.empty());  // the clean-up removed the row
  EXPECT_EQ(take("123-456@g.zaravuzu.net", "G1"), std::nullopt);
  EXPECT_EQ(go(peek_cached(*client_, key)), nullptr);
}

TEST_F(SentMessagesCachedTest, TheCacheIsBoundedAndEvictedMessagesComeFromTheStore) {
  keep("15550001@u.zaravuzu.net", "A", "a");
  keep("15550001@u.zaravuzu.net", "B", "b");
  keep("15550001@u.zaravuzu.net", "C", "c");
  EXPECT_LE(go(caches_->recent_sent_messages.entry_count()), 2u);
  EXPECT_EQ(store_->rows.size(), 3u);
  const std::pair<const char*, const char*> kept[] = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  for (const auto& [id, text] : kept) EXPECT_EQ(take("15550001@u.zaravuzu.net", id), text);
}

TEST_F(SentMessagesCachedTest, AnExpiredEntryFallsBackToTheStoredCopy) {
  keep("15550001@u.zaravuzu.net", "M1", "old");
  cache_now_ += 301ull * 1'000'000'000ull;
  const SentMessageKey key{"M1", sm_jid("15550001@u.zaravuzu.net")};
  EXPECT_EQ(go(peek_cached(*client_, key)), nullptr);
  const int takes_before = store_->takes;
  EXPECT_EQ(take("15550001@u.zaravuzu.net", "M1"), "old");
  EXPECT_EQ(store_->takes, takes_before + 1);
}

TEST_F(SentMessagesCachedTest, ACachedPayloadThatDoesNotDecodeFallsBackToTheStore) {
  testkit::support::LogCapture capture(kLogTarget);
  keep("15550001@u.zaravuzu.net", "M1", "stored");
  const SentMessageKey key{"M1", sm_jid("15550001@u.zaravuzu.net")};
  // A payload that is no message (a field with a truncated length).
  go(caches_->recent_sent_messages.insert(key, std::make_shared<const std::vector<std::uint8_t>>(
                                                   std::vector<std::uint8_t>{0x0A, 0x7F, 0x01})));
  EXPECT_EQ(take("15550001@u.zaravuzu.net", "M1"), "stored");
  bool warned = false;
  for (const auto& line : capture.lines()) {
    warned |= line.find("Failed to decode cached message for 15550001@u.zaravuzu.net:M1, trying DB") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace ferrule::send::sent_messages
