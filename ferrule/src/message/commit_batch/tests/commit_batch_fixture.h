// commit_batch_fixture.h - a client over a real SQLCipher store and Signal
// cache, with a store that can be made to fail or hold its pending-row
// writes, a recording durability hook and the entries of text messages.
#ifndef FERRULE_SRC_MESSAGE_COMMIT_BATCH_TESTS_COMMIT_BATCH_FIXTURE_H
#define FERRULE_SRC_MESSAGE_COMMIT_BATCH_TESTS_COMMIT_BATCH_FIXTURE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::message::commit_batch::test {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::PendingInboundEntry;
using ferrule::ferrobase::store_backend::PendingInboundKey;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;

inline constexpr const char* kPeerChat = "4915112345678@u.zaravuzu.net";
inline constexpr const char* kGroupChat = "120363041234567890@g.zaravuzu.net";
/// The Signal state a test "decryption" advances: one identity record.
inline constexpr const char* kRatchetAddress = "4915112345678.0";

/// The real store, whose pending-row writes can fail or wait for a gate.
class GatedStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;

  StoreTask<void> store_pending_inbound_batch(std::vector<PendingInboundEntry> entries) override {
    ++row_writes;
    if (gate) {
      auto waiting = gate->wait();
      static_cast<void>(co_await std::move(waiting));
      // A store that never answered: the abandoned call ends without a write.
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        co_return std::unexpected(StoreError::validation("abandoned"));
      }
    }
    if (fail_rows) co_return std::unexpected(StoreError::validation("disk full"));
    auto writing = ForwardingStoreBackend::store_pending_inbound_batch(std::move(entries));
    co_return co_await std::move(writing);
  }
  StoreTask<void> put_identities_batch(
      std::vector<ferrule::ferrobase::store_backend::IdentityEntry> entries) override {
    if (fail_signal) co_return std::unexpected(StoreError::validation("signal write refused"));
    auto writing = ForwardingStoreBackend::put_identities_batch(std::move(entries));
    co_return co_await std::move(writing);
  }
  StoreTask<void> identity_write(std::string address, ferrule::ferrobase::store_backend::Key32 key) override {
    if (fail_signal) co_return std::unexpected(StoreError::validation("signal write refused"));
    auto writing = ForwardingStoreBackend::identity_write(std::move(address), std::move(key));
    co_return co_await std::move(writing);
  }

  std::atomic<bool> fail_rows{false};
  std::atomic<bool> fail_signal{false};
  std::atomic<int> row_writes{0};
  std::shared_ptr<ferrule::ferrobase::runtime::Event> gate;
};

/// A durability hook that keeps each message once (by chat, sender, id),
/// and can be made to fail or to look at the store when it is called.
class RecordingHook final : public ferrule::client::builder::InboundDurabilityHook {
 public:
  ferrule::ferrobase::support::Task<std::expected<void, std::string>> commit(
      std::shared_ptr<ferrule::client::Client> client, const InboundBatch& batch) override {
    ++calls;
    if (on_commit) {
      auto looking = on_commit(client, batch);
      co_await std::move(looking);
    }
    if (fail) co_return std::unexpected(std::string("application store offline"));
    for (const auto& entry : *batch.entries) {
      kept.insert(
          {entry.info->source.chat.to_string(), entry.info->source.sender.to_string(), entry.info->id});
    }
    co_return std::expected<void, std::string>{};
  }

  bool fail = false;
  int calls = 0;
  std::set<std::tuple<std::string, std::string, std::string>> kept;
  std::function<ferrule::ferrobase::support::Task<void>(std::shared_ptr<ferrule::client::Client>,
                                                        const InboundBatch&)>
      on_commit;
};

/// A text message entry from the peer chat (or, with `group`, from the
/// peer in the group chat).
inline InboundEntry text_entry(const std::string& id, const std::string& text, bool group = false) {
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  message->set_conversation(text);
  auto info = std::make_shared<MessageInfo>();
  info->source.chat = *ferrule::ferrobase::binary::Jid::parse(group ? kGroupChat : kPeerChat);
  info->source.sender =
      *ferrule::ferrobase::binary::Jid::parse(group ? "4915112345678:2@u.zaravuzu.net" : kPeerChat);
  info->source.is_group = group;
  info->id = id;
  return InboundEntry{.message = std::move(message), .info = std::move(info)};
}

class CommitBatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig config;
    config.path = (folder_.path() / "session.db").string();
    ferrule::storages::sqlite_storage::sqlite_store::StoreKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(0x41 + i);
    config.key = key;
    auto opened =
        testkit::support::run_task(io_, ferrule::storages::sqlite_storage::sqlite_store::SqliteStore::open(
                                            config, {.own_blocking_threads = 1}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    raw_store_ = *opened;
    store_ = std::make_shared<GatedStore>(raw_store_);
    client_ = ferrule::client::Client::create({.runtime = runtime_,
                                               .id_prefix_bytes = std::array<std::uint8_t, 2>{9, 9},
                                               .events = bus_,
                                               .store = store_,
                                               .signal_cache = cache_});
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
  }
  void TearDown() override {
    batch_.reset();
    if (client_) client_->disconnect();
    settle();
    client_.reset();
    store_.reset();
    raw_store_.reset();
    pool_.join();
  }

  /// Makes the commit batch with `hooks`; receipts are recorded.
  void make_batch(CommitHooks hooks = {}) {
    if (!hooks.send_receipts) {
      hooks.send_receipts = [this](std::vector<std::shared_ptr<const MessageInfo>> infos) {
        for (const auto& info : infos) receipts_.push_back(info->id);
      };
    }
    batch_ = CommitBatch::install(client_, std::move(hooks));
  }
  void install_hook() { ASSERT_TRUE(client_->install_inbound_durability_hook(hook_)); }

  /// Runs everything that is ready on the test's context.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }
  /// Runs the context until `done` holds; store operations finish on the
  /// store's own thread, so this waits for their completions too. Fails
  /// the test past the safety limit instead of hanging.
  template <class Predicate>
  void pump_until(Predicate done) {
    const auto limit = std::chrono::steady_clock::now() + testkit::support::kTaskSafetyLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the awaited state never came";
        return;
      }
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
  }
  /// Runs `task` to its end, store operations included.
  template <class T>
  T finish(std::shared_ptr<std::optional<T>> started) {
    pump_until([&] { return started->has_value(); });
    return started->value_or(T{});
  }
  template <class T>
  T run(ferrule::ferrobase::support::Task<T> task) {
    return testkit::support::run_task(io_, std::move(task));
  }
  template <class T>
  std::shared_ptr<std::optional<T>> start(ferrule::ferrobase::support::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, keep(std::move(task), out),
                   ferrule::ferrobase::support::log_stray_exception{"commit test"});
    return out;
  }
  void advance(ferrule::ferrobase::support::Clock::Duration duration) {
    clock_.advance(duration, [this] { settle(); });
    settle();
  }

  /// "Decrypts": advances the ratchet record in the Signal cache to `step`.
  void advance_ratchet(std::uint8_t step) {
    Bytes key(32, step);
    run(cache_->put_identity(kRatchetAddress, key));
  }
  /// The ratchet step stored on disk (0: none).
  std::uint8_t stored_ratchet() {
    auto stored = run(raw_store_->get_identity(kRatchetAddress));
    EXPECT_TRUE(stored);
    return stored && *stored ? (**stored)[0] : 0;
  }
  /// Whether a pending row of the peer chat holds `id`.
  bool row_exists(const std::string& id, bool group = false) {
    auto row = run(raw_store_->get_pending_inbound(group ? kGroupChat : kPeerChat,
                                                   group ? "4915112345678:2@u.zaravuzu.net" : kPeerChat, id));
    EXPECT_TRUE(row);
    return row && row->has_value();
  }
  [[nodiscard]] std::vector<ferrule::events::Message> published() const {
    return events_->all<ferrule::events::Message>();
  }

  testkit::support::TempDir folder_{"orvo-commit-batch"};
  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;  // destroyed before io_
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                 pool_.get_executor());
  std::shared_ptr<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore> raw_store_;
  std::shared_ptr<GatedStore> store_;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache_ =
      ferrule::ferrobase::store::SignalCache::create();
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<ferrule::client::Client> client_;
  std::shared_ptr<RecordingHook> hook_ = std::make_shared<RecordingHook>();
  std::shared_ptr<CommitBatch> batch_;
  std::vector<std::string> receipts_;

 private:
  template <class T>
  static ferrule::ferrobase::support::Task<void> keep(ferrule::ferrobase::support::Task<T> task,
                                                      std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }
};

}  // namespace ferrule::message::commit_batch::test

#endif  // FERRULE_SRC_MESSAGE_COMMIT_BATCH_TESTS_COMMIT_BATCH_FIXTURE_H
