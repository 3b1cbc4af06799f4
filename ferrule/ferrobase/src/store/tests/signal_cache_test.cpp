#include "ferrule/ferrobase/src/store/signal_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstring>

#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace ferrobase::store {
namespace {

using ferrobase_libsignal::protocol::SenderKeyRecord;
using ferrobase_libsignal::protocol::state::SessionState;
using testing::MemoryKeyStore;
using Guard = ferrobase_libsignal::protocol::storage::AsyncLockGuard;
template <class T>
using Task = ferrule_support::Task<T>;

template <class T>
T run(asio::io_context& io, Task<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> Task<void> { out.emplace(co_await std::move(task)); },
                 ferrule_support::log_stray_exception{"test"});
  io.restart();
  io.run();
  return std::move(*out);
}

void run_void(asio::io_context& io, Task<void> task) {
  asio::co_spawn(io, std::move(task), ferrule_support::log_stray_exception{"test"});
  io.restart();
  io.run();
}

/// A record whose current state's root key is filled with `tag`.
SessionRecord make_record(std::uint8_t tag) {
  ferrobase_libsignal::core::Key32 root;
  root.bytes.fill(tag);
  ferrobase_libsignal::core::PublicKey32 key{};
  key.fill(tag);
  SessionRecord r;
  r.install_new_state(SessionState::create(3, key, key, root, key));
  return r;
}

std::uint8_t tag_of(const SessionRecord& r) { return r.current()->root_key().value()[0]; }

class SignalCacheTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryKeyStore store;
  std::shared_ptr<SignalCache> cache = SignalCache::create();

  CheckoutGrant checkout(const std::string& a) { return run(io, cache->checkout_session(store, a)).value(); }
  SignalCache::Stats stats() { return run(io, cache->stats()); }
  void flush_ok() {
    auto r = run(io, cache->flush(store));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(SignalCacheTest, CheckoutIdsAndExclusiveUse) {
  store.sessions["a.0"] = make_record(1).to_stored(std::nullopt);
  const auto g1 = checkout("a.0");
  EXPECT_EQ(g1.token.checkout_id, 1u);
  EXPECT_TRUE(g1.token.had_record);
  ASSERT_TRUE(g1.record.has_value());
  EXPECT_EQ(tag_of(*g1.record), 1);
  auto second = run(io, cache->checkout_session(store, "a.0"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "session is already checked out");
  // While checked out: the probe answers had_record, the load answers none.
  EXPECT_TRUE(run(io, cache->contains_session(store, "a.0")).value());
  EXPECT_EQ(run(io, cache->load_session(store, "a.0")).value(), nullptr);

  EXPECT_EQ(cache->put_back("a.0", make_record(2), g1.token).kind, PutBackResult::Kind::Applied);
  EXPECT_EQ(tag_of(*run(io, cache->load_session(store, "a.0")).value()), 2);
  EXPECT_EQ(checkout("b.0").token.checkout_id, 3u);
}

TEST_F(SignalCacheTest, CheckoutOfMissingSessionHoldsTheAddress) {
  const auto g = checkout("x.0");
  EXPECT_FALSE(g.record.has_value());
  EXPECT_FALSE(g.token.had_record);
  EXPECT_FALSE(run(io, cache->contains_session(store, "x.0")).value());
  EXPECT_FALSE(run(io, cache->checkout_session(store, "x.0")).has_value());
  // A put-back without a record ends the checkout and leaves no session.
  EXPECT_EQ(cache->put_back("x.0", std::nullopt, g.token).kind, PutBackResult::Kind::Applied);
  EXPECT_FALSE(checkout("x.0").record.has_value());
}

TEST_F(SignalCacheTest, PutSessionOverridesACheckout) {
  const auto g = checkout("a.0");
  run_void(io, cache->put_session("a.0", make_record(5)));
  EXPECT_EQ(cache->put_back("a.0", make_record(6), g.token).kind, PutBackResult::Kind::Rejected);
  EXPECT_EQ(tag_of(*run(io, cache->load_session(store, "a.0")).value()), 5);
}

TEST_F(SignalCacheTest, UnreadableRowIsCachedAsAbsent) {
  store.sessions["bad.0"] = Bytes{0x0A, 0x05, 0x01};
  EXPECT_FALSE(run(io, cache->contains_session(store, "bad.0")).value());
  const auto reads = store.call_log().size();
  EXPECT_FALSE(run(io, cache->contains_session(store, "bad.0")).value());
  EXPECT_EQ(store.call_log().size(), reads);
}

TEST_F(SignalCacheTest, StoreErrorDuringCheckoutLeavesNothingCached) {
  store.failing.insert("get_session");
  auto r = run(io, cache->checkout_session(store, "a.0"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().cause.has_value());
  store.failing.clear();
  EXPECT_TRUE(run(io, cache->checkout_session(store, "a.0")).has_value());
}

TEST_F(SignalCacheTest, QueuedPutBackIsAppliedByTheNextLockHolder) {
  const auto g = checkout("a.0");
  std::optional<Guard> held;
  run_void(io, [&]() -> Task<void> { held.emplace(co_await cache->lock()); }());
  const auto queued = cache->put_back("a.0", make_record(9), g.token);
  ASSERT_EQ(queued.kind, PutBackResult::Kind::Queued);
  EXPECT_FALSE(queued.completion->load());
  held.reset();
  run_void(io, cache->settle_put_backs());
  EXPECT_TRUE(queued.completion->load());
  EXPECT_EQ(tag_of(*run(io, cache->load_session(store, "a.0")).value()), 9);
}

TEST_F(SignalCacheTest, DiscardRejectsOldCheckoutsAndDropsQueuedPutBacks) {
  store.sessions["a.0"] = make_record(1).to_stored(std::nullopt);
  const auto g = checkout("a.0");
  const auto g2 = checkout("b.0");
  std::optional<Guard> held;
  run_void(io, [&]() -> Task<void> { held.emplace(co_await cache->lock()); }());
  const auto queued = cache->put_back("b.0", make_record(3), g2.token);
  held.reset();
  run_void(io, cache->discard_unflushed());
  EXPECT_FALSE(queued.completion->load());
  EXPECT_EQ(cache->put_back("a.0", make_record(2), g.token).kind, PutBackResult::Kind::Rejected);
  // The next read goes to the store again and a new checkout works.
  const auto g3 = checkout("a.0");
  EXPECT_EQ(tag_of(*g3.record), 1);
  EXPECT_EQ(cache->put_back("a.0", make_record(4), g.token).kind, PutBackResult::Kind::Rejected);
}

TEST_F(SignalCacheTest, CompactionEvictsCleanEntriesAbsentFirst) {
  cache = SignalCache::create(100);  // high-water mark 116
  for (int i = 0; i < 60; ++i) store.sessions["p" + std::to_string(i) + ".0"] = make_record(1).to_stored(std::nullopt);
  for (int i = 0; i < 60; ++i) (void)run(io, cache->contains_session(store, "p" + std::to_string(i) + ".0"));
  for (int i = 0; i < 56; ++i) (void)run(io, cache->contains_session(store, "n" + std::to_string(i) + ".0"));
  EXPECT_EQ(stats().sessions, 116u);
  const auto g = checkout("n0.0");
  (void)g;
  run_void(io, cache->put_session("d.0", make_record(2)));  // 117 entries: evict 17
  const auto st = stats();
  EXPECT_EQ(st.sessions, 100u);
  // Every survivor that was present stays: only absent entries were taken.
  int present = 0;
  for (int i = 0; i < 60; ++i)
    present += run(io, cache->contains_session(store, "p" + std::to_string(i) + ".0")).value() ? 1 : 0;
  EXPECT_EQ(present, 60);
  EXPECT_FALSE(run(io, cache->checkout_session(store, "n0.0")).has_value());  // still checked out
}

TEST_F(SignalCacheTest, IdentityWritesMarkOnlyRealChanges) {
  Bytes key(32, 7);
  run_void(io, cache->put_identity("a.0", key));
  auto st = stats();
  EXPECT_EQ(st.identity_dirty, 1u);
  EXPECT_EQ(st.journal_changes, 1u);
  flush_ok();
  EXPECT_EQ(stats().identity_dirty, 0u);
  run_void(io, cache->put_identity("a.0", key));
  st = stats();
  EXPECT_EQ(st.identity_dirty, 0u);
  EXPECT_EQ(st.journal_changes, 1u);
  run_void(io, cache->delete_identity("never.0"));
  st = stats();
  EXPECT_EQ(st.identity_deleted, 1u);
  EXPECT_EQ(st.journal_changes, 2u);
  EXPECT_EQ(st.journal_writers, 0u);
}

TEST_F(SignalCacheTest, JournalKeepsThe1024NewestChanges) {
  for (int i = 0; i < 1025; ++i) run_void(io, cache->put_identity("u" + std::to_string(i) + ".0", Bytes(32, 1)));
  const auto st = stats();
  EXPECT_EQ(st.journal_changes, 1024u);
  EXPECT_EQ(st.journal_floor, 2u);
  EXPECT_EQ(st.journal_next_sequence, 1025u);
}

TEST_F(SignalCacheTest, FlushWritesBatchesInOrderAndClearsMarks) {
  run_void(io, cache->put_session("a.0", make_record(1)));
  run_void(io, cache->delete_session("b.0"));
  run_void(io, cache->put_identity("a.0", Bytes(32, 2)));
  SenderKeyRecord skr;
  run_void(io, cache->store_sender_key("g:a.0", skr));
  run_void(io, cache->delete_sender_key("g:b.0"));
  flush_ok();
  const std::vector<std::string> expected{"put_sessions_batch", "delete_sessions_batch", "put_identities_batch",
                                          "delete_sender_keys_batch", "put_sender_keys_batch"};
  EXPECT_EQ(store.call_log(), expected);
  const auto st = stats();
  EXPECT_EQ(st.session_dirty + st.session_deleted + st.identity_dirty + st.sender_key_dirty, 0u);
  EXPECT_TRUE(store.sessions.count("a.0"));
  EXPECT_TRUE(store.sender_keys.count("g:a.0"));
  store.calls.clear();
  flush_ok();
  EXPECT_TRUE(store.call_log().empty());
}

TEST_F(SignalCacheTest, FailedSessionBatchKeepsEverythingMarked) {
  run_void(io, cache->put_session("a.0", make_record(1)));
  run_void(io, cache->put_identity("a.0", Bytes(32, 2)));
  store.failing.insert("put_sessions_batch");
  auto r = run(io, cache->flush(store));
  ASSERT_FALSE(r.has_value());
  const auto st = stats();
  EXPECT_EQ(st.session_dirty, 1u);
  EXPECT_EQ(st.identity_dirty, 1u);
  EXPECT_TRUE(store.identities.empty());
}

TEST_F(SignalCacheTest, CorruptedIdentityStopsTheFlushAfterSessions) {
  run_void(io, cache->put_session("a.0", make_record(1)));
  run_void(io, cache->put_identity("bad.0", Bytes(33, 2)));
  run_void(io, cache->store_sender_key("g:a.0", SenderKeyRecord{}));
  auto r = run(io, cache->flush(store));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Corrupted identity key for bad.0: expected 32 bytes, got 33");
  EXPECT_TRUE(store.sessions.count("a.0"));
  EXPECT_TRUE(store.sender_keys.empty());
}

TEST_F(SignalCacheTest, SessionStoredAgainDuringTheWriteStaysDirty) {
  ferrobase_libsignal::protocol::storage::AsyncMutex gate;
  ASSERT_TRUE(gate.try_lock());
  store.write_gate = &gate;
  run_void(io, cache->put_session("a.0", make_record(1)));
  std::optional<CacheResult<void>> flushed;
  asio::co_spawn(io, [&]() -> Task<void> { flushed.emplace(co_await cache->flush(store)); },
                 ferrule_support::log_stray_exception{"flush"});
  io.restart();
  io.poll();  // the flush waits at the gate
  ASSERT_FALSE(flushed.has_value());
  asio::co_spawn(io, cache->put_session("a.0", make_record(2)), ferrule_support::log_stray_exception{"put"});
  io.restart();
  io.poll();
  gate.unlock();
  io.restart();
  io.run();
  ASSERT_TRUE(flushed.has_value() && flushed->has_value());
  EXPECT_EQ(stats().session_dirty, 1u);
  store.write_gate = nullptr;
  flush_ok();
  EXPECT_EQ(tag_of(SessionRecord::from_stored(store.sessions.at("a.0"), std::nullopt).value()), 2);
}

TEST_F(SignalCacheTest, PendingPreKeyRemovalWaitsForAStoredSession) {
  store.prekeys[5] = Bytes{1};
  store.prekeys[6] = Bytes{1};
  store.prekeys[7] = Bytes{1};
  run_void(io, cache->put_session("a.0", make_record(1)));
  run_void(io, cache->defer_pre_key_removal("a.0", 5));  // session dirty: flushed first, then clean
  run_void(io, cache->defer_pre_key_removal("gone.0", 6));  // not cached, no row: keep
  store.sessions["old.0"] = make_record(3).to_stored(std::nullopt);
  run_void(io, cache->defer_pre_key_removal("old.0", 7));  // not cached, decodable row: remove
  flush_ok();
  EXPECT_FALSE(store.prekeys.count(5));
  EXPECT_TRUE(store.prekeys.count(6));
  EXPECT_FALSE(store.prekeys.count(7));
  EXPECT_EQ(stats().pending_pre_keys, 1u);
}

TEST_F(SignalCacheTest, PendingPreKeyOfCheckedOutSessionStays) {
  store.prekeys[5] = Bytes{1};
  store.sessions["a.0"] = make_record(1).to_stored(std::nullopt);
  const auto g = checkout("a.0");
  run_void(io, cache->defer_pre_key_removal("a.0", 5));
  flush_ok();
  EXPECT_TRUE(store.prekeys.count(5));
  (void)cache->put_back("a.0", make_record(2), g.token);
  flush_ok();
  EXPECT_FALSE(store.prekeys.count(5));
}

TEST_F(SignalCacheTest, SenderKeyReservationFollowsTheEpoch) {
  SenderKeyRecord record;
  std::array<std::uint8_t, 32> chain{};
  ferrobase_libsignal::core::PublicKey32 pub{};
  pub[0] = 9;
  ASSERT_TRUE(record.add_state(3, 1, 100, chain, pub, std::nullopt).has_value());
  record.reserved_iteration = 150;
  run_void(io, cache->store_sender_key("g:a.0", record));
  flush_ok();
  // Same epoch: no fast-forward on reload.
  run_void(io, [&]() -> Task<void> {
    auto lock = co_await cache->sender_key_lock("g:a.0");
    (void)lock;
  }());
  run_void(io, cache->discard_unflushed());
  auto loaded = run(io, cache->load_sender_key(store, "g:a.0")).value();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->states.front().chain_key->iteration, 150u);
}

TEST_F(SignalCacheTest, MissingSenderKeyIsCachedAsNone) {
  EXPECT_EQ(run(io, cache->load_sender_key(store, "g:x.0")).value(), nullptr);
  const auto reads = store.call_log().size();
  EXPECT_EQ(run(io, cache->load_sender_key(store, "g:x.0")).value(), nullptr);
  EXPECT_EQ(store.call_log().size(), reads);
}

TEST_F(SignalCacheTest, UserQueries) {
  (void)run(io, cache->contains_session(store, "alice@lid.0"));  // cached Absent
  EXPECT_TRUE(run(io, cache->knows_user(store, "alice@lid")).value());
  EXPECT_FALSE(run(io, cache->knows_user(store, "bob@lid")).value());
  EXPECT_EQ(store.call_log().back(), "get_identities_and_sessions");

  run_void(io, cache->put_session("carol:2@lid.0", make_record(1)));
  EXPECT_TRUE(run(io, cache->has_unflushed_for_user("carol")));
  EXPECT_FALSE(run(io, cache->has_unflushed_for_user("caro")));
  EXPECT_FALSE(run(io, cache->has_unflushed_for_user("carol:2@lid.0")));
  run_void(io, cache->delete_identity("dave@lid.0"));
  EXPECT_TRUE(run(io, cache->has_unflushed_for_user("dave")));
}

TEST_F(SignalCacheTest, SenderKeyLocksAreSharedAndPruned) {
  auto small = SignalCache::create(2);
  auto a1 = run(io, small->sender_key_lock("a"));
  auto a2 = run(io, small->sender_key_lock("a"));
  EXPECT_EQ(a1, a2);
  { auto b = run(io, small->sender_key_lock("b")); }
  auto c = run(io, small->sender_key_lock("c"));  // map full: "b" is dropped, "a" survives
  EXPECT_EQ(run(io, small->sender_key_lock("a")), a1);
}

// Many tasks on several threads check out, put back, overwrite and flush the
// same few sessions. Every put-back is applied, queued-and-applied, or
// rejected; no entry is lost and the flush leaves the store consistent.
TEST(SignalCacheConcurrency, CheckoutPutBackAndFlushRace) {
  auto cache = SignalCache::create(64);
  MemoryKeyStore store;
  std::mutex store_mutex;
  asio::thread_pool pool(4);
  std::atomic<int> applied{0}, rejected{0}, busy{0}, flushes{0};
  for (int t = 0; t < 16; ++t) {
    asio::co_spawn(
        pool,
        [&, t]() -> Task<void> {
          for (int i = 0; i < 50; ++i) {
            const std::string key = "peer" + std::to_string((t + i) % 5) + ".0";
            if (i % 10 == 9) {
              co_await cache->put_session(key, make_record(static_cast<std::uint8_t>(t)));
              continue;
            }
            CheckoutGrant grant;
            if (cache->try_take_for_checkout(key, grant) != TryTake::Taken) {
              auto g = co_await cache->checkout_session(store, key);
              if (!g) {
                ++busy;
                continue;
              }
              grant = std::move(*g);
            }
            auto r = cache->put_back(key, make_record(static_cast<std::uint8_t>(i)), grant.token);
            if (r.kind == PutBackResult::Kind::Rejected) ++rejected;
            else ++applied;
          }
        },
        ferrule_support::log_stray_exception{"worker"});
  }
  for (int f = 0; f < 2; ++f) {
    asio::co_spawn(
        pool,
        [&]() -> Task<void> {
          for (int i = 0; i < 20; ++i) {
            auto r = co_await cache->flush(store);
            if (r) ++flushes;
          }
        },
        ferrule_support::log_stray_exception{"flusher"});
  }
  asio::co_spawn(
      pool,
      [&]() -> Task<void> {
        for (int i = 0; i < 3; ++i) {
          co_await cache->discard_unflushed();
          co_await cache->put_identity("peer0.0", Bytes(32, static_cast<std::uint8_t>(i)));
        }
      },
      ferrule_support::log_stray_exception{"discarder"});
  pool.join();
  (void)store_mutex;
  EXPECT_EQ(flushes.load(), 40);
  asio::io_context io;
  run_void(io, cache->settle_put_backs());
  auto r = run(io, cache->flush(store));
  ASSERT_TRUE(r.has_value());
  EXPECT_GT(applied.load(), 0);
  EXPECT_EQ(run(io, cache->stats()).session_dirty, 0u);
  // After a final flush every session the cache holds is in the store.
  for (int p = 0; p < 5; ++p) {
    const std::string key = "peer" + std::to_string(p) + ".0";
    auto cached = run(io, cache->load_session(store, key));
    ASSERT_TRUE(cached.has_value());
    if (*cached) {
      EXPECT_EQ(store.sessions.at(key), (*cached)->to_stored(run(io, cache->session_epoch())));
    }
  }
}

}  // namespace
}  // namespace ferrobase::store
