#include "ferrule/ferrobase/src/store/signal_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store {
namespace {

using ferrule::ferrobase::libsignal::protocol::SenderKeyRecord;
using testing::make_record;
using testing::MemoryKeyStore;
using testing::settle;
using testing::stored_record;
using testing::tag_of;
using testing::Task;
using testkit::support::run_task;

class SignalCacheTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryKeyStore store;
  std::shared_ptr<SignalCache> cache = SignalCache::create();

  CheckoutGrant checkout(const std::string& a) { return run_task(io, cache->checkout_session(store, a)).value(); }
  bool contains(const std::string& a) { return run_task(io, cache->contains_session(store, a)).value(); }
  SignalCache::Stats stats() { return run_task(io, cache->stats()); }
  void flush_ok() {
    auto r = run_task(io, cache->flush(store));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(SignalCacheTest, CheckoutIdsAndExclusiveUse) {
  store.sessions["a.0"] = stored_record(1);
  const auto g1 = checkout("a.0");
  EXPECT_EQ(g1.token.checkout_id, 1u);
  EXPECT_TRUE(g1.token.had_record);
  ASSERT_TRUE(g1.record.has_value());
  EXPECT_EQ(tag_of(*g1.record), 1);
  // While checked out: the probe answers had_record without waiting, and
  // the checkout without waiting sends the caller to the waiting path.
  EXPECT_TRUE(contains("a.0"));
  CheckoutGrant ignored;
  EXPECT_EQ(cache->try_take_for_checkout("a.0", ignored), TryTake::NotNow);

  EXPECT_EQ(cache->put_back("a.0", make_record(2), g1.token).kind, PutBackResult::Kind::Applied);
  EXPECT_EQ(tag_of(*run_task(io, cache->load_session(store, "a.0")).value()), 2);
  // The refused try above used up id 2, as every attempt does; ids go on 3, 4.
  EXPECT_EQ(checkout("b.0").token.checkout_id, 3u);
  CheckoutGrant fast;
  ASSERT_EQ(cache->try_take_for_checkout("a.0", fast), TryTake::Taken);
  EXPECT_EQ(fast.token.checkout_id, 4u);
  EXPECT_EQ(tag_of(*fast.record), 2);
}

TEST_F(SignalCacheTest, CheckoutOfMissingSessionHoldsTheAddress) {
  const auto g = checkout("x.0");
  EXPECT_FALSE(g.record.has_value());
  EXPECT_FALSE(g.token.had_record);
  EXPECT_FALSE(contains("x.0"));
  // A put-back without a record ends the checkout and leaves no session.
  EXPECT_EQ(cache->put_back("x.0", std::nullopt, g.token).kind, PutBackResult::Kind::Applied);
  const auto again = checkout("x.0");
  EXPECT_FALSE(again.record.has_value());
  EXPECT_EQ(stats().session_dirty, 0u);
}

TEST_F(SignalCacheTest, PutSessionOverridesACheckout) {
  const auto g = checkout("a.0");
  run_task(io, cache->put_session("a.0", make_record(5)));
  EXPECT_EQ(cache->put_back("a.0", make_record(6), g.token).kind, PutBackResult::Kind::Rejected);
  EXPECT_EQ(tag_of(*run_task(io, cache->load_session(store, "a.0")).value()), 5);
}

TEST_F(SignalCacheTest, UnreadableRowIsCachedAsAbsent) {
  store.sessions["bad.0"] = Bytes{0x0A, 0x05, 0x01};
  EXPECT_FALSE(contains("bad.0"));
  EXPECT_FALSE(contains("bad.0"));
  EXPECT_EQ(store.count("get_session"), 1u);
}

TEST_F(SignalCacheTest, StoreErrorDuringCheckoutLeavesNothingCached) {
  store.set_failing("get_session");
  auto r = run_task(io, cache->checkout_session(store, "a.0"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, SignalCacheErrorCode::Store);
  EXPECT_EQ(r.error().message(), "get_session failed: " + MemoryKeyStore::injected().to_string());
  store.set_failing("get_session", false);
  EXPECT_TRUE(run_task(io, cache->checkout_session(store, "a.0")).has_value());
  EXPECT_EQ(store.count("get_session"), 2u);
}

TEST_F(SignalCacheTest, QueuedPutBackIsAppliedByTheNextLockHolder) {
  const auto g = checkout("a.0");
  std::optional<ferrule::ferrobase::support::AsyncHold> held;
  run_task(io, [&]() -> Task<void> { held.emplace(co_await cache->lock()); }());
  const auto queued = cache->put_back("a.0", make_record(9), g.token);
  ASSERT_EQ(queued.kind, PutBackResult::Kind::Queued);
  EXPECT_FALSE(queued.completion->load());
  held.reset();
  run_task(io, cache->settle_put_backs());
  EXPECT_TRUE(queued.completion->load());
  EXPECT_EQ(tag_of(*run_task(io, cache->load_session(store, "a.0")).value()), 9);
}

TEST_F(SignalCacheTest, DiscardRejectsOldCheckoutsAndDropsQueuedPutBacks) {
  store.sessions["a.0"] = stored_record(1);
  const auto g = checkout("a.0");
  const auto g2 = checkout("b.0");
  std::optional<ferrule::ferrobase::support::AsyncHold> held;
  run_task(io, [&]() -> Task<void> { held.emplace(co_await cache->lock()); }());
  const auto queued = cache->put_back("b.0", make_record(3), g2.token);
  ASSERT_EQ(queued.kind, PutBackResult::Kind::Queued);
  // The discard lines up for the session lock behind the holder, so it is
  // the next to hold it and finds the put-back still queued.
  // A named lambda: the coroutine reads its captures after this statement.
  const auto discard = [this]() -> Task<bool> {
    co_await cache->discard_unflushed();
    co_return true;
  };
  std::optional<bool> discarded;
  testing::spawn(io, discard(), discarded);
  settle(io);
  ASSERT_FALSE(discarded.has_value());
  held.reset();
  settle(io);
  ASSERT_TRUE(discarded.has_value());
  EXPECT_FALSE(queued.completion->load());
  EXPECT_EQ(cache->put_back("a.0", make_record(2), g.token).kind, PutBackResult::Kind::Rejected);
  // The next read goes to the store again and a new checkout works.
  const auto g3 = checkout("a.0");
  EXPECT_EQ(tag_of(*g3.record), 1);
  EXPECT_EQ(cache->put_back("a.0", make_record(4), g.token).kind, PutBackResult::Kind::Rejected);
}

TEST_F(SignalCacheTest, CompactionEvictsCleanEntriesAbsentFirst) {
  cache = SignalCache::create(100);  // high-water mark 116
  for (int i = 0; i < 60; ++i) store.sessions["p" + std::to_string(i) + ".0"] = stored_record(1);
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(contains("p" + std::to_string(i) + ".0"));
  for (int i = 0; i < 56; ++i) EXPECT_FALSE(contains("n" + std::to_string(i) + ".0"));
  EXPECT_EQ(stats().sessions, 116u);
  const auto held = checkout("n0.0");                  // checked out: pinned, though absent
  run_task(io, cache->put_session("d.0", make_record(2)));  // 117 entries: evict 17
  EXPECT_EQ(stats().sessions, 100u);
  store.clear_log();
  // Every present entry and the dirty one are still cached (answered
  // without a store read), so the 17 victims were all absent entries.
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(contains("p" + std::to_string(i) + ".0"));
  EXPECT_EQ(tag_of(*run_task(io, cache->load_session(store, "d.0")).value()), 2);
  EXPECT_EQ(store.count("get_session"), 0u);
  // The checked-out entry survived: its holder can still put it back.
  EXPECT_EQ(cache->put_back("n0.0", std::nullopt, held.token).kind, PutBackResult::Kind::Applied);
}

// Probing more absent addresses than the high-water mark makes compaction
// run on an insertion whose own key may be a victim (a new key often comes
// first in the table's order); every probe must still answer, and not end
// the process. 2,502 probes at the default capacity compact twice.
TEST_F(SignalCacheTest, ProbingPastTheHighWaterMarkAnswersEveryAddress) {
  constexpr int kProbes = 2502;
  for (const std::string server : {"@lid", "@u.zaravuzu.net", ":3@lid"}) {
    cache = SignalCache::create();
    for (int i = 0; i < kProbes; ++i) {
      const std::string address = std::to_string(100000000 + i) + server + ".0";
      EXPECT_FALSE(contains(address)) << address;
      EXPECT_EQ(run_task(io, cache->load_session(store, address)).value(), nullptr) << address;
    }
    EXPECT_LE(stats().sessions, 2250u);
  }
}

TEST_F(SignalCacheTest, IdentityWritesMarkOnlyRealChanges) {
  Bytes key(32, 7);
  run_task(io, cache->put_identity("a.0", key));
  auto st = stats();
  EXPECT_EQ(st.identity_dirty, 1u);
  EXPECT_EQ(st.change_log.entries, 1u);
  flush_ok();
  EXPECT_EQ(stats().identity_dirty, 0u);
  run_task(io, cache->put_identity("a.0", key));
  st = stats();
  EXPECT_EQ(st.identity_dirty, 0u);
  EXPECT_EQ(st.change_log.entries, 1u);
  run_task(io, cache->delete_identity("never.0"));
  st = stats();
  EXPECT_EQ(st.identity_deleted, 1u);
  EXPECT_EQ(st.change_log.entries, 2u);
  EXPECT_EQ(st.change_log.in_flight, 0u);
}

TEST_F(SignalCacheTest, JournalKeepsThe1024NewestChanges) {
  for (int i = 0; i < 1025; ++i) run_task(io, cache->put_identity("u" + std::to_string(i) + ".0", Bytes(32, 1)));
  const auto st = stats();
  EXPECT_EQ(st.change_log.entries, 1024u);
  EXPECT_EQ(st.change_log.valid_from, 2u);
  EXPECT_EQ(st.change_log.last_seq, 1025u);
}

TEST_F(SignalCacheTest, FlushWritesBatchesInOrderAndClearsMarks) {
  run_task(io, cache->put_session("a.0", make_record(1)));
  run_task(io, cache->delete_session("b.0"));
  run_task(io, cache->put_identity("a.0", Bytes(32, 2)));
  run_task(io, cache->store_sender_key("g:a.0", SenderKeyRecord{}));
  run_task(io, cache->delete_sender_key("g:b.0"));
  flush_ok();
  const std::vector<std::string> expected{"put_sessions_batch", "delete_sessions_batch",
                                          "put_identities_batch", "delete_sender_keys_batch",
                                          "put_sender_keys_batch"};
  EXPECT_EQ(store.call_log(), expected);
  const auto st = stats();
  EXPECT_EQ(st.session_dirty + st.session_deleted + st.identity_dirty + st.sender_key_dirty, 0u);
  EXPECT_TRUE(store.sessions.contains("a.0"));
  EXPECT_TRUE(store.sender_keys.contains("g:a.0"));
  store.clear_log();
  flush_ok();
  EXPECT_TRUE(store.call_log().empty());
}

TEST_F(SignalCacheTest, SenderKeyRowsAreFastForwardedOnlyForAnotherOwner) {
  SenderKeyRecord record;
  std::array<std::uint8_t, 32> chain{};
  ferrule::ferrobase::libsignal::core::PublicKey32 pub{};
  pub[0] = 9;
  ASSERT_TRUE(record.add_state(3, 1, 100, chain, pub, std::nullopt).has_value());
  record.reserved_iteration = 150;
  const Epoch own = run_task(io, cache->sender_key_epoch());
  Epoch other = own;
  other[0] ^= 0xFF;
  store.sender_keys["g:mine.0"] = record.to_stored(own);
  store.sender_keys["g:theirs.0"] = record.to_stored(other);
  auto iteration_of = [&](const std::string& name) {
    auto loaded = run_task(io, cache->load_sender_key(store, name)).value();
    EXPECT_NE(loaded, nullptr) << name;
    return loaded ? loaded->states.front().chain_key->iteration : 0u;
  };
  // Written under this cache's epoch: loaded as it is.
  EXPECT_EQ(iteration_of("g:mine.0"), 100u);
  // Written by another owner: the chain moves up to the reservation.
  EXPECT_EQ(iteration_of("g:theirs.0"), 150u);
  // After a discard the cache is a new owner: its own old row moves too.
  run_task(io, cache->discard_unflushed());
  EXPECT_EQ(iteration_of("g:mine.0"), 150u);
}

TEST_F(SignalCacheTest, UnreadableSenderKeyRowFailsAndStaysUncached) {
  store.sender_keys["g:bad.0"] = Bytes{0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 2; ++i) {
    auto r = run_task(io, cache->load_sender_key(store, "g:bad.0"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, SignalCacheErrorCode::UnreadableSenderKey);
  }
  EXPECT_EQ(store.count("get_sender_key"), 2u);
}

TEST_F(SignalCacheTest, MissingSenderKeyIsCachedAsNone) {
  EXPECT_EQ(run_task(io, cache->load_sender_key(store, "g:x.0")).value(), nullptr);
  EXPECT_EQ(run_task(io, cache->load_sender_key(store, "g:x.0")).value(), nullptr);
  EXPECT_EQ(store.count("get_sender_key"), 1u);
}

TEST_F(SignalCacheTest, UserQueries) {
  EXPECT_FALSE(contains("alice@lid.0"));  // cached Absent
  EXPECT_TRUE(run_task(io, cache->knows_user(store, "alice@lid")).value());
  EXPECT_EQ(store.count("get_identities_and_sessions"), 0u);
  EXPECT_FALSE(run_task(io, cache->knows_user(store, "bob@lid")).value());
  EXPECT_EQ(store.count("get_identities_and_sessions"), 1u);

  run_task(io, cache->put_session("carol:2@lid.0", make_record(1)));
  EXPECT_TRUE(run_task(io, cache->has_unflushed_for_user("carol")));
  EXPECT_FALSE(run_task(io, cache->has_unflushed_for_user("caro")));
  EXPECT_FALSE(run_task(io, cache->has_unflushed_for_user("carol:2@lid.0")));
  run_task(io, cache->delete_identity("dave@lid.0"));
  EXPECT_TRUE(run_task(io, cache->has_unflushed_for_user("dave")));
}

TEST_F(SignalCacheTest, SenderKeyLocksAreSharedAndPruned) {
  auto small = SignalCache::create(2);
  auto a1 = run_task(io, small->sender_key_lock("a"));
  auto a2 = run_task(io, small->sender_key_lock("a"));
  EXPECT_EQ(a1, a2);
  std::weak_ptr<ferrule::ferrobase::support::AsyncMutex> b = run_task(io, small->sender_key_lock("b"));
  EXPECT_FALSE(b.expired());                      // held by the lock map alone
  auto c = run_task(io, small->sender_key_lock("c"));  // map full: "b" is dropped, "a" (held) survives
  EXPECT_TRUE(b.expired());
  EXPECT_EQ(run_task(io, small->sender_key_lock("a")), a1);
  EXPECT_EQ(run_task(io, small->sender_key_lock("c")), c);
}

TEST_F(SignalCacheTest, SessionsReservationMarksAPromptWrite) {
  struct Case {
    bool disabled;
    bool changed;
    bool prompt;
  };
  const Case cases[] = {{false, true, true}, {false, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    cache = SignalCache::create();
    auto record = make_record(1);
    record.reservation_disabled = c.disabled;
    record.reservation_changed = c.changed;
    run_task(io, cache->put_session("a.0", std::move(record)));
    EXPECT_EQ(cache->sessions_need_prompt_write(), c.prompt) << c.disabled << c.changed;
    EXPECT_EQ(stats().session_prompt, c.prompt ? 1u : 0u);
    // The cache consumes the flag it acted on.
    const auto cached = run_task(io, cache->load_session(store, "a.0")).value();
    EXPECT_EQ(cached->reservation_changed, c.changed && c.disabled) << c.disabled << c.changed;
  }
}

// Many tasks on several threads check out, put back, overwrite and flush the
// same few sessions while a discard runs now and then. Every checkout
// succeeds (waiting its turn), every put-back is applied, queued and then
// applied, or rejected after an override, and a final flush leaves the
// store holding exactly what the cache holds.
TEST(SignalCacheConcurrency, CheckoutPutBackAndFlushRace) {
  auto cache = SignalCache::create(64);
  MemoryKeyStore store;
  std::atomic<int> checkouts{0}, applied{0}, queued{0}, rejected{0}, failed{0}, flushes{0};
  std::vector<std::shared_ptr<std::atomic<bool>>> completions;
  std::mutex completions_mutex;
  {
    asio::thread_pool pool(4);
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
                  ++failed;
                  continue;
                }
                grant = std::move(*g);
              }
              ++checkouts;
              auto r = cache->put_back(key, make_record(static_cast<std::uint8_t>(i)), grant.token);
              if (r.kind == PutBackResult::Kind::Rejected) ++rejected;
              if (r.kind == PutBackResult::Kind::Applied) ++applied;
              if (r.kind == PutBackResult::Kind::Queued) {
                ++queued;
                std::lock_guard g(completions_mutex);
                completions.push_back(r.completion);
              }
            }
          },
          ferrule::ferrobase::support::log_stray_exception{"worker"});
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
          ferrule::ferrobase::support::log_stray_exception{"flusher"});
    }
    asio::co_spawn(
        pool,
        [&]() -> Task<void> {
          for (int i = 0; i < 3; ++i) {
            co_await cache->discard_unflushed();
            co_await cache->put_identity("peer0.0", Bytes(32, static_cast<std::uint8_t>(i)));
          }
        },
        ferrule::ferrobase::support::log_stray_exception{"discarder"});
    pool.join();
  }
  asio::io_context io;
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(checkouts.load(), 16 * 45);
  EXPECT_EQ(applied + queued + rejected, checkouts.load());
  EXPECT_EQ(flushes.load(), 40);
  run_task(io, cache->settle_put_backs());
  EXPECT_EQ(run_task(io, cache->stats()).session_waiters, 0u);
  auto r = run_task(io, cache->flush(store));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(run_task(io, cache->stats()).session_dirty, 0u);
  const Epoch epoch = run_task(io, cache->session_epoch());
  for (int p = 0; p < 5; ++p) {
    const std::string key = "peer" + std::to_string(p) + ".0";
    auto cached = run_task(io, cache->load_session(store, key));
    ASSERT_TRUE(cached.has_value());
    ASSERT_NE(*cached, nullptr) << key;
    ASSERT_TRUE(store.sessions.contains(key)) << key;
    EXPECT_EQ(store.sessions.at(key), (*cached)->to_stored(epoch)) << key;
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::store
