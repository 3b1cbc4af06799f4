// The cache's sections under load: how many entries eviction removes and
// which, what drop_idle keeps, the eviction log behind stale-load checks,
// and the one log line of an unreadable session row.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <boost/asio/io_context.hpp>

#include <string>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store {
namespace {

using detail::CacheMap;
using detail::SessionAbsent;
using detail::SessionCheckedOut;
using detail::SessionEntry;
using detail::SessionPresent;
using testing::make_record;
using testing::MemoryKeyStore;
using testing::stored_record;
using testkit::support::run_task;

std::string addr(const char* prefix, int i) { return prefix + std::to_string(i) + ".0"; }

bool is_absent(const SessionEntry& e) { return std::holds_alternative<SessionAbsent>(e); }
bool is_checked_out(const SessionEntry& e) { return std::holds_alternative<SessionCheckedOut>(e); }

SessionEntry present() { return SessionPresent{std::make_shared<SessionRecord>()}; }

class SignalCacheSectionsTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryKeyStore store;
  std::shared_ptr<SignalCache> cache = SignalCache::create();

  bool contains(const std::string& a) { return run_task(io, cache->contains_session(store, a)).value(); }
  SignalCache::Stats stats() { return run_task(io, cache->stats()); }
};

TEST_F(SignalCacheSectionsTest, CleanEntriesAreEvictedOnlyPastTheHighWaterMark) {
  for (int i = 0; i < 2250; ++i) store.sessions[addr("p", i)] = stored_record(1);
  for (int i = 0; i < 2250; ++i) ASSERT_TRUE(contains(addr("p", i)));
  EXPECT_EQ(stats().sessions, 2250u) << "2250 entries stay";
  EXPECT_FALSE(contains("one-more.0"));
  EXPECT_EQ(stats().sessions, 2000u) << "the 2251st entry evicts 251 at once";
}

TEST_F(SignalCacheSectionsTest, DirtyEntriesAreNeverEvictedAndLimitHowManyGo) {
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(contains(addr("clean", i)));
  for (int i = 0; i < 2200; ++i) run_task(io, cache->put_session(addr("dirty", i), make_record(1)));
  // At 2251 entries (100 clean) only the 100 clean ones could go.
  const auto st = stats();
  EXPECT_EQ(st.sessions, 2200u);
  EXPECT_EQ(st.session_dirty, 2200u);
  store.clear_log();
  EXPECT_FALSE(contains(addr("clean", 0)));
  EXPECT_EQ(store.count("get_session"), 1u) << "the clean entries were the ones evicted";
}

TEST_F(SignalCacheSectionsTest, NothingIsEvictedWhenEverythingIsDirty) {
  for (int i = 0; i < 2300; ++i) run_task(io, cache->put_session(addr("d", i), make_record(1)));
  EXPECT_EQ(stats().sessions, 2300u);
}

TEST(CacheMapTest, AbsentEntriesAreEvictedFirst) {
  CacheMap<SessionEntry> map;
  for (int i = 0; i < 2000; ++i) map.put(addr("p", i), present());
  for (int i = 0; i < 300; ++i) map.put(addr("a", i), SessionAbsent{});
  map.compact(2000, is_absent, is_checked_out);
  ASSERT_EQ(map.table.size(), 2000u);
  for (const auto& [key, entry] : map.table) EXPECT_FALSE(is_absent(entry)) << key;
  EXPECT_EQ(map.eviction_sequence, 300u);
}

TEST(CacheMapTest, PresentEntriesFillTheRestWhenTooFewAreAbsent) {
  CacheMap<SessionEntry> map;
  for (int i = 0; i < 2290; ++i) map.put(addr("p", i), present());
  for (int i = 0; i < 10; ++i) map.put(addr("a", i), SessionAbsent{});
  map.put("out.0", SessionCheckedOut{true, nullptr, 1});
  map.dirty.insert(addr("p", 0));
  map.compact(2000, is_absent, is_checked_out);
  EXPECT_EQ(map.table.size(), 2000u);
  EXPECT_TRUE(map.table.contains("out.0"));
  EXPECT_TRUE(map.table.contains(addr("p", 0)));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(map.table.contains(addr("a", i)));
}

TEST(CacheMapTest, StaleSinceSeesEvictionsAndClears) {
  CacheMap<SessionEntry> map;
  for (int i = 0; i < 16 + 1 + 70; ++i) map.put(addr("p", i), SessionAbsent{});
  const std::uint64_t snapshot = map.eviction_sequence;
  map.put("kept.0", present());
  map.compact(70, is_absent, is_checked_out);  // high 86: 88 entries, 18 go
  ASSERT_EQ(map.eviction_sequence - snapshot, 18u);
  EXPECT_FALSE(map.stale_since(snapshot, "kept.0"));
  const std::string victim = map.eviction_log.back().second;
  EXPECT_TRUE(map.stale_since(snapshot, victim));
  // More than 64 evictions since the snapshot: every key counts as touched.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 18; ++i) map.put(addr("r", round * 100 + i), SessionAbsent{});
    map.compact(70, is_absent, is_checked_out);
  }
  EXPECT_TRUE(map.stale_since(snapshot, "kept.0"));
  // A clear that removed something touches every key; an empty clear nothing.
  CacheMap<SessionEntry> other;
  other.clear_all();
  EXPECT_EQ(other.eviction_sequence, 0u);
  EXPECT_EQ(other.clear_sequence, 0u);
  other.put("x.0", present());
  const std::uint64_t before = other.eviction_sequence;
  other.clear_all();
  EXPECT_TRUE(other.stale_since(before, "never-cached.0"));
}

TEST_F(SignalCacheSectionsTest, DropIdleKeepsCheckoutsAndUnflushedChanges) {
  store.sessions["clean.0"] = stored_record(1);
  store.sessions["out.0"] = stored_record(2);
  store.sessions["deleted.0"] = stored_record(3);
  ASSERT_TRUE(contains("clean.0"));
  const auto held = run_task(io, cache->checkout_session(store, "out.0")).value();
  run_task(io, cache->put_session("dirty.0", make_record(4)));
  run_task(io, cache->delete_session("deleted.0"));
  ASSERT_EQ(stats().sessions, 4u);

  run_task(io, cache->drop_idle());
  EXPECT_EQ(stats().sessions, 3u);
  store.clear_log();
  EXPECT_FALSE(contains("deleted.0")) << "a pending deletion still answers absent";
  EXPECT_TRUE(contains("clean.0"));
  EXPECT_EQ(store.count("get_session"), 1u) << "only the idle clean entry was dropped";
  EXPECT_EQ(cache->put_back("out.0", make_record(5), held.token).kind, PutBackResult::Kind::Applied);

  ASSERT_TRUE(run_task(io, cache->flush(store)).has_value());
  EXPECT_TRUE(store.sessions.contains("dirty.0")) << "the dirty session survived to be written";
  EXPECT_FALSE(store.sessions.contains("deleted.0"));
}

TEST_F(SignalCacheSectionsTest, AnUnreadableRowIsLoggedByAddressHashOnly) {
  testkit::support::LogCapture log("ferrobase::store::signal_cache");
  const std::string address = "15550009999@lid.0";
  store.sessions[address] = Bytes{0x0A, 0x05, 0x01};
  EXPECT_FALSE(contains(address));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("error discarding unreadable session row for addr#[0-9a-f]{16}: .+"));
  EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("15550009999")));
}

TEST_F(SignalCacheSectionsTest, ATryOnAnUnseenAddressCreatesNothingButUsesAnId) {
  CheckoutGrant grant;
  EXPECT_EQ(cache->try_take_for_checkout("unseen.0", grant), TryTake::NotNow);
  EXPECT_EQ(stats().sessions, 0u);
  EXPECT_EQ(run_task(io, cache->checkout_session(store, "other.0")).value().token.checkout_id, 2u);
}

TEST_F(SignalCacheSectionsTest, SessionsAndSenderKeysShareOneIncarnation) {
  EXPECT_EQ(run_task(io, cache->session_epoch()), run_task(io, cache->sender_key_epoch()));
  run_task(io, cache->discard_unflushed());
  EXPECT_EQ(run_task(io, cache->session_epoch()), run_task(io, cache->sender_key_epoch()));
}

}  // namespace
}  // namespace ferrule::ferrobase::store

namespace ferrule::ferrobase::store {
namespace {

TEST_F(SignalCacheSectionsTest, TheProbeAndStoreWithoutWaitingStepAsideForALockHolder) {
  store.sessions["present.0"] = stored_record(1);
  ASSERT_TRUE(contains("present.0"));
  ASSERT_FALSE(contains("absent.0"));
  const auto out = run_task(io, cache->checkout_session(store, "present.0")).value();
  EXPECT_EQ(cache->try_has_session("present.0"), true) << "checked out with a record";
  EXPECT_EQ(cache->try_has_session("absent.0"), false);
  EXPECT_EQ(cache->try_has_session("unseen.0"), std::nullopt);

  auto record = make_record(7);
  {
    auto hold = run_task(io, cache->lock());
    EXPECT_EQ(cache->try_has_session("absent.0"), std::nullopt);
    EXPECT_FALSE(cache->try_store_session("absent.0", record));
  }
  EXPECT_EQ(testing::tag_of(record), 7) << "a busy store hands the record back";
  ASSERT_TRUE(cache->try_store_session("absent.0", record));
  EXPECT_EQ(cache->try_has_session("absent.0"), true);
  EXPECT_EQ(stats().session_dirty, 1u);
  EXPECT_EQ(cache->put_back("present.0", std::move(out.record), out.token).kind, PutBackResult::Kind::Applied);
}

}  // namespace
}  // namespace ferrule::ferrobase::store
