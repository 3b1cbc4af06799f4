// Tests of the Signal state persistence: the flush against the real store,
// the drain's commit and its refusals, the choice between an immediate
// write and the coalesced flush, and the logged form.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/adapters/signal_state.h"
#include "ferrule/src/signal_flush/flush_state.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::adapters {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::runtime::AsioRuntime;
using ferrule::ferrobase::runtime::AsyncRuntime;
using ferrule::ferrobase::store::SignalCacheError;
using ferrule::ferrobase::store::testing::make_record;
using ferrule::ferrobase::store::testing::tag_of;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::support::Task;
using ferrule::storages::sqlite_storage::sqlite_store::SqliteStore;
using ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig;
using testkit::support::run_task;

/// Collects what the "ferrule::client::adapters" logger writes while it lives.
class AdapterLog : public testkit::support::LogCapture {
 public:
  AdapterLog() : LogCapture("ferrule::client::adapters") {}
};

/// A stand-in client over a real store and a real Signal cache.
class StoreHost final : public SignalStateHost, public std::enable_shared_from_this<StoreHost> {
 public:
  StoreHost(std::shared_ptr<AsyncRuntime> runtime, std::shared_ptr<SignalKeyStore> store)
      : runtime_(std::move(runtime)), store_(std::move(store)) {}

  [[nodiscard]] std::uint64_t connection_generation() const noexcept override { return generation.load(); }
  [[nodiscard]] ferrule::signal_flush::FlushSlot& flush_slot() noexcept override { return slot; }
  [[nodiscard]] std::weak_ptr<ferrule::signal_flush::FlushHost> flush_self() const noexcept override {
    return std::const_pointer_cast<StoreHost>(shared_from_this());
  }
  [[nodiscard]] std::shared_ptr<AsyncRuntime> flush_runtime() const override { return runtime_; }
  [[nodiscard]] Task<std::expected<void, InboundCommitError>> flush_pass() override {
    return persist_signal_state(shared_from_this());
  }
  [[nodiscard]] std::shared_ptr<SignalCache> signal_cache() const override { return cache; }
  [[nodiscard]] std::shared_ptr<SignalKeyStore> signal_store() const override { return store_; }
  [[nodiscard]] bool drain_active() const noexcept override { return draining.load(); }
  [[nodiscard]] bool dropping() const noexcept override { return being_dropped.load(); }
  [[nodiscard]] Task<bool> finish_drain() override {
    ++drain_commits;
    co_return drain_durable.load();
  }

  std::shared_ptr<SignalCache> cache = SignalCache::create();
  std::atomic<std::uint64_t> generation{3};
  ferrule::signal_flush::FlushSlot slot;
  std::atomic<bool> draining{false};
  std::atomic<bool> being_dropped{false};
  std::atomic<bool> drain_durable{true};
  std::atomic<int> drain_commits{0};

 private:
  std::shared_ptr<AsyncRuntime> runtime_;
  std::shared_ptr<SignalKeyStore> store_;
};

class SignalStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SqliteStoreConfig config;
    config.path = (folder_ / "session.db").string();
    ferrule::storages::sqlite_storage::sqlite_store::StoreKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(0x30 + i);
    config.key = key;
    auto opened = run_task(io_, SqliteStore::open(config, {.own_blocking_threads = 1}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    host_ = std::make_shared<StoreHost>(runtime_, store_);
  }
  void TearDown() override {
    host_.reset();
    store_.reset();
    pool_.join();
  }
  void settle() {
    io_.restart();
    io_.poll();
  }
  /// The stored session of `address`, or none.
  std::optional<Bytes> stored_session(const std::string& address) {
    auto read = run_task(io_, store_->get_session(address));
    EXPECT_TRUE(read) << read.error().to_string();
    return read ? *read : std::nullopt;
  }
  void put_session(const std::string& address, std::uint8_t tag, bool prompt = false) {
    auto record = make_record(tag);
    record.reservation_changed = prompt;
    run_task(io_, host_->cache->put_session(address, std::move(record)));
  }

  testkit::support::TempDir folder_{"orvo-adapters"};
  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;  // destroyed before io_
  std::shared_ptr<AsyncRuntime> runtime_ =
      std::make_shared<AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<StoreHost> host_;
};

TEST_F(SignalStateTest, FlushWritesTheCacheToTheStore) {
  put_session("alice.0", 7);
  ASSERT_FALSE(stored_session("alice.0"));
  const auto flushed = run_task(io_, flush_signal_cache(host_));
  ASSERT_TRUE(flushed) << flushed.error().chain_text();
  const auto stored = stored_session("alice.0");
  ASSERT_TRUE(stored);
  EXPECT_EQ(tag_of(ferrule::ferrobase::store::SessionRecord::from_stored(*stored, std::nullopt).value()), 7);
  const auto stats = run_task(io_, host_->cache->stats());
  EXPECT_EQ(stats.session_dirty, 0u);
}

TEST_F(SignalStateTest, AStoreFailureReachesTheCallerWithTheFlushContextAndTheStoreErrorAsCause) {
  put_session("alice.0", 7);
  store_->close();  // every later operation fails
  const auto flushed = run_task(io_, flush_signal_cache(host_));
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message(), "Failed to flush signal cache");
  const auto* cause = flushed.error().find<SignalCacheError>();
  ASSERT_NE(cause, nullptr);
  ASSERT_TRUE(cause->cause.has_value()) << "the store's error is kept";
  EXPECT_EQ(flushed.error().chain_text(), "Failed to flush signal cache: " + cause->message());

  // Through the persisting operation it becomes Storage.
  const auto persisted = run_task(io_, persist_signal_state(host_));
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().kind(), InboundCommitError::Kind::Storage);
  EXPECT_EQ(persisted.error().message(), "signal storage failure: Failed to flush signal cache");
  EXPECT_EQ(run_task(io_, host_->cache->stats()).session_dirty, 1u) << "unflushed state stays marked";
}

TEST_F(SignalStateTest, TheLoggedFormNamesTheLabelAndTheDetail) {
  AdapterLog log;
  store_->close();
  put_session("alice.0", 7);
  run_task(io_, persist_signal_state_logged(host_, "delete_sessions_for_devices"));
  run_task(io_, persist_signal_state_logged(host_, "rotate_on_participant_remove", "group-1"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"error Failed to flush signal cache (delete_sessions_for_devices): "
                                      "signal storage failure: Failed to "
                                      "flush signal cache",
                                      "error Failed to flush signal cache (rotate_on_participant_remove "
                                      "group-1): signal storage failure: "
                                      "Failed to flush signal cache"}));
}

TEST_F(SignalStateTest, TheLoggedFormIsSilentOnSuccess) {
  AdapterLog log;
  put_session("alice.0", 7);
  run_task(io_, persist_signal_state_logged(host_, "delete_sessions_for_devices"));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(stored_session("alice.0"));
}

TEST_F(SignalStateTest, WhileDrainingTheDrainBatchIsCommittedInsteadOfFlushing) {
  put_session("alice.0", 7);
  host_->draining = true;
  struct Case {
    bool durable;
    std::optional<InboundCommitError::Kind> failure;
  };
  for (const auto& c : {Case{true, std::nullopt}, Case{false, InboundCommitError::Kind::DrainCommitFailed}}) {
    host_->drain_durable = c.durable;
    const auto persisted = run_task(io_, persist_signal_state(host_));
    EXPECT_EQ(persisted.has_value(), !c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(persisted.error().kind(), *c.failure);
      EXPECT_EQ(persisted.error().message(),
                "inbound drain batch commit failed; Signal cache left unflushed so the server redelivers");
    }
  }
  EXPECT_EQ(host_->drain_commits.load(), 2);
  EXPECT_FALSE(stored_session("alice.0")) << "the cache itself is not flushed by this path";
}

TEST_F(SignalStateTest, WhileDrainingAClientBeingDroppedRefusesAndLeavesTheCacheAlone) {
  put_session("alice.0", 7);
  host_->draining = true;
  host_->being_dropped = true;
  const auto persisted = run_task(io_, persist_signal_state(host_));
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().kind(), InboundCommitError::Kind::DrainShuttingDown);
  EXPECT_EQ(persisted.error().message(),
            "client dropping while inbound drain is active; skipping Signal flush");
  EXPECT_EQ(host_->drain_commits.load(), 0);
  EXPECT_EQ(run_task(io_, host_->cache->stats()).session_dirty, 1u);
  EXPECT_FALSE(stored_session("alice.0"));
}

TEST_F(SignalStateTest, WithoutPromptMarksTheCoalescedFlushIsAskedForTheCurrentGeneration) {
  put_session("alice.0", 7);
  const auto decided = run_task(io_, persist_or_schedule_flush(host_));
  ASSERT_TRUE(decided);
  EXPECT_EQ(host_->slot.state.load(), ferrule::signal_flush::make_word(3, false, true));
  EXPECT_FALSE(stored_session("alice.0")) << "nothing written yet";
  // The background flush writes it after its delay.
  clock_.advance(ferrule::signal_flush::kPassDelay, [&] { settle(); });
  for (int round = 0; round < 1000 && ferrule::signal_flush::is_running(host_->slot.state.load()); ++round) {
    io_.restart();
    io_.run_one();
  }
  EXPECT_EQ(host_->slot.state.load(), ferrule::signal_flush::make_word(3, false, false));
  EXPECT_TRUE(stored_session("alice.0"));
}

TEST_F(SignalStateTest, APromptMarkPersistsAtOnce) {
  put_session("alice.0", 7, /*prompt=*/true);
  ASSERT_TRUE(host_->cache->sessions_need_prompt_write());
  const auto decided = run_task(io_, persist_or_schedule_flush(host_));
  ASSERT_TRUE(decided) << decided.error().chain_text();
  EXPECT_TRUE(stored_session("alice.0"));
  EXPECT_EQ(host_->slot.state.load(), 0u) << "no background flush was asked for";
  EXPECT_FALSE(host_->cache->sessions_need_prompt_write());
}

TEST_F(SignalStateTest, APromptPersistFailureIsReturnedAsAGeneralError) {
  put_session("alice.0", 7, /*prompt=*/true);
  host_->draining = true;
  host_->drain_durable = false;
  const auto decided = run_task(io_, persist_or_schedule_flush(host_));
  ASSERT_FALSE(decided);
  const auto* inner = decided.error().as<InboundCommitError>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->kind(), InboundCommitError::Kind::DrainCommitFailed);
}

TEST_F(SignalStateTest, WaitingPutBacksAreLetInBeforeTheChoice) {
  // A checked-out session is put back while another task holds the cache
  // lock: the put-back waits in the queue, and the choice waits for the
  // holder to let go.
  put_session("alice.0", 7);
  ASSERT_TRUE(run_task(io_, flush_signal_cache(host_)));
  auto grant = run_task(io_, host_->cache->checkout_session(*store_, "alice.0"));
  ASSERT_TRUE(grant);
  auto holder = std::make_shared<std::optional<ferrule::ferrobase::support::AsyncHold>>();
  run_task(io_,
           [](std::shared_ptr<SignalCache> cache,
              std::shared_ptr<std::optional<ferrule::ferrobase::support::AsyncHold>> out) -> Task<void> {
             out->emplace(co_await cache->lock());
           }(host_->cache, holder));
  auto record = make_record(9);
  record.reservation_changed = true;  // asks for a prompt write once applied
  const auto put = host_->cache->put_back("alice.0", std::move(record), grant->token);
  ASSERT_EQ(put.kind, ferrule::ferrobase::store::PutBackResult::Kind::Queued);
  ASSERT_TRUE(host_->cache->put_backs_waiting());

  auto decided = std::make_shared<std::optional<std::expected<void, GeneralError>>>();
  asio::co_spawn(
      io_,
      [](std::shared_ptr<StoreHost> host,
         std::shared_ptr<std::optional<std::expected<void, GeneralError>>> out) -> Task<void> {
        out->emplace(co_await persist_or_schedule_flush(host));
      }(host_, decided),
      ferrule::ferrobase::support::log_stray_exception{"adapters test"});
  settle();
  EXPECT_FALSE(decided->has_value()) << "waits for the lock's holder";
  holder->reset();
  for (int round = 0; round < 1000 && !decided->has_value(); ++round) {
    io_.restart();
    io_.run_one();
  }
  ASSERT_TRUE(decided->has_value());
  ASSERT_TRUE(**decided);
  // The applied put-back asked for a prompt write, so it was persisted now.
  const auto stored = stored_session("alice.0");
  ASSERT_TRUE(stored);
  EXPECT_EQ(tag_of(ferrule::ferrobase::store::SessionRecord::from_stored(*stored, std::nullopt).value()), 9);
  EXPECT_EQ(host_->slot.state.load(), 0u);
}

}  // namespace
}  // namespace ferrule::client::adapters
