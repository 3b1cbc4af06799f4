// The flush: what it writes, which marks it clears (only for the very object
// it wrote), the pre-key removals, and what a failing store call leaves
// behind (everything not confirmed, for the next flush).
#include "ferrule/ferrobase/src/store/signal_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store {
namespace {

using ferrule::ferrobase::libsignal::protocol::SenderKeyRecord;
using testing::Gate;
using testing::make_record;
using testing::MemoryKeyStore;
using testing::settle;
using testing::spawn;
using testing::stored_record;
using testing::tag_of;
using testing::Task;
using testkit::support::run_task;

Key32 key32(std::uint8_t fill) {
  Key32 k;
  k.fill(fill);
  return k;
}

class SignalCacheFlushTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryKeyStore store;
  std::shared_ptr<SignalCache> cache = SignalCache::create();

  CheckoutGrant checkout(const std::string& a) { return run_task(io, cache->checkout_session(store, a)).value(); }
  SignalCache::Stats stats() { return run_task(io, cache->stats()); }
  void flush_ok() {
    auto r = run_task(io, cache->flush(store));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  /// Starts a flush that stops at `op`'s gate.
  void start_flush_held_at(const std::string& op, Gate& gate, std::optional<CacheResult<void>>& result) {
    store.hold(op, gate);
    spawn(io, cache->flush(store), result);
    settle(io);
    ASSERT_EQ(gate.arrived(), 1) << op;
    ASSERT_FALSE(result.has_value());
  }
  void finish_flush(Gate& gate, std::optional<CacheResult<void>>& result) {
    store.release_holds();
    gate.open();
    settle(io);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error().message();
  }
};

TEST_F(SignalCacheFlushTest, EmptyCacheMakesNoStoreCall) {
  flush_ok();
  EXPECT_TRUE(store.call_log().empty());
}

TEST_F(SignalCacheFlushTest, FailedSessionBatchKeepsEverythingMarked) {
  run_task(io, cache->put_session("a.0", make_record(1)));
  run_task(io, cache->put_identity("a.0", Bytes(32, 2)));
  store.set_failing("put_sessions_batch");
  auto r = run_task(io, cache->flush(store));
  ASSERT_FALSE(r.has_value());
  const auto st = stats();
  EXPECT_EQ(st.session_dirty, 1u);
  EXPECT_EQ(st.identity_dirty, 1u);
  EXPECT_TRUE(store.identities.empty());
}

TEST_F(SignalCacheFlushTest, CorruptedIdentityStopsTheFlushAfterSessions) {
  run_task(io, cache->put_session("a.0", make_record(1)));
  run_task(io, cache->put_identity("bad.0", Bytes(33, 2)));
  run_task(io, cache->store_sender_key("g:a.0", SenderKeyRecord{}));
  auto r = run_task(io, cache->flush(store));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, SignalCacheErrorCode::CorruptedIdentity);
  EXPECT_EQ(r.error().message(), "Corrupted identity key for bad.0: expected 32 bytes, got 33");
  EXPECT_TRUE(store.sessions.contains("a.0"));
  EXPECT_TRUE(store.sender_keys.empty());
}

// Every store call of the flush is made to fail in turn. The flush reports
// the failing operation with the store's error; what earlier steps wrote
// stays written (and unmarked); the failed step and all later ones keep
// their marks, and the next flush writes them: nothing is lost.
TEST_F(SignalCacheFlushTest, StoreFailureAtEachStepIsReportedAndLosesNothing) {
  const std::vector<std::string> steps = {
      "put_sessions_batch",       "delete_sessions_batch", "get_session",
      "remove_prekeys_batch",     "put_identities_batch",  "delete_identities_batch",
      "delete_sender_keys_batch", "put_sender_keys_batch"};
  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    SCOPED_TRACE(steps[failing]);
    MemoryKeyStore fresh;
    auto c = SignalCache::create();
    // One change for every step.
    fresh.sessions["d.0"] = stored_record(3);
    fresh.sessions["old.0"] = stored_record(4);
    fresh.prekeys[7] = Bytes{1};
    fresh.identities["d.0"] = key32(5);
    fresh.sender_keys["g:d.0"] = Bytes{};
    run_task(io, c->put_session("w.0", make_record(1)));
    run_task(io, c->delete_session("d.0"));
    run_task(io, c->defer_pre_key_removal("old.0", 7));  // not cached: decided by a store read
    run_task(io, c->put_identity("w.0", Bytes(32, 2)));
    run_task(io, c->delete_identity("d.0"));
    run_task(io, c->delete_sender_key("g:d.0"));
    run_task(io, c->store_sender_key("g:w.0", SenderKeyRecord{}));

    fresh.set_failing(steps[failing]);
    auto r = run_task(io, c->flush(fresh));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, SignalCacheErrorCode::Store);
    EXPECT_EQ(r.error().text, steps[failing]);
    ASSERT_TRUE(r.error().cause.has_value());
    EXPECT_EQ(r.error().message(), steps[failing] + " failed: " + MemoryKeyStore::injected().to_string());
    // The calls stop at the failing one.
    const std::vector<std::string> made(steps.begin(),
                                        steps.begin() + static_cast<std::ptrdiff_t>(failing) + 1);
    EXPECT_EQ(fresh.call_log(), made);

    auto done = [failing](std::size_t step) { return step < failing; };
    const auto st = run_task(io, c->stats());
    EXPECT_EQ(fresh.sessions.contains("w.0"), done(0));
    EXPECT_EQ(st.session_dirty, done(0) ? 0u : 1u);
    EXPECT_EQ(fresh.sessions.contains("d.0"), !done(1));
    EXPECT_EQ(st.session_deleted, done(1) ? 0u : 1u);
    EXPECT_EQ(fresh.prekeys.contains(7), !done(3));
    EXPECT_EQ(st.pending_pre_keys, done(3) ? 0u : 1u);
    EXPECT_EQ(fresh.identities.contains("w.0"), done(4));
    EXPECT_EQ(st.identity_dirty, done(4) ? 0u : 1u);
    EXPECT_EQ(fresh.identities.contains("d.0"), !done(5));
    EXPECT_EQ(st.identity_deleted, done(5) ? 0u : 1u);
    EXPECT_EQ(fresh.sender_keys.contains("g:d.0"), !done(6));
    EXPECT_EQ(fresh.sender_keys.contains("g:w.0"), done(7));
    EXPECT_EQ(st.sender_key_dirty, (done(6) ? 0u : 1u) + (done(7) ? 0u : 1u));

    // Once the store works again, the next flush writes the rest.
    fresh.set_failing(steps[failing], false);
    auto again = run_task(io, c->flush(fresh));
    ASSERT_TRUE(again.has_value()) << again.error().message();
    const auto after = run_task(io, c->stats());
    EXPECT_EQ(after.session_dirty + after.session_deleted + after.identity_dirty + after.identity_deleted +
                  after.sender_key_dirty + after.pending_pre_keys,
              0u);
    EXPECT_TRUE(fresh.sessions.contains("w.0"));
    EXPECT_FALSE(fresh.sessions.contains("d.0"));
    EXPECT_FALSE(fresh.prekeys.contains(7));
    EXPECT_EQ(fresh.identities.at("w.0"), key32(2));
    EXPECT_FALSE(fresh.identities.contains("d.0"));
    EXPECT_FALSE(fresh.sender_keys.contains("g:d.0"));
    EXPECT_TRUE(fresh.sender_keys.contains("g:w.0"));
  }
}

TEST_F(SignalCacheFlushTest, SessionStoredAgainDuringTheWriteStaysDirty) {
  run_task(io, cache->put_session("a.0", make_record(1)));
  Gate gate;
  std::optional<CacheResult<void>> flushed;
  start_flush_held_at("put_sessions_batch", gate, flushed);
  run_task(io, cache->put_session("a.0", make_record(2)));
  finish_flush(gate, flushed);
  EXPECT_EQ(stats().session_dirty, 1u);
  flush_ok();
  EXPECT_EQ(stats().session_dirty, 0u);
  EXPECT_EQ(tag_of(SessionRecord::from_stored(store.sessions.at("a.0"), std::nullopt).value()), 2);
}

TEST_F(SignalCacheFlushTest, IdentityChangedDuringItsWriteStaysDirty) {
  run_task(io, cache->put_identity("a.0", Bytes(32, 1)));
  Gate gate;
  std::optional<CacheResult<void>> flushed;
  start_flush_held_at("put_identities_batch", gate, flushed);
  run_task(io, cache->put_identity("a.0", Bytes(32, 2)));
  finish_flush(gate, flushed);
  // The batch carried the first key; the second is still unwritten.
  EXPECT_EQ(store.identities.at("a.0"), key32(1));
  EXPECT_EQ(stats().identity_dirty, 1u);
  flush_ok();
  EXPECT_EQ(store.identities.at("a.0"), key32(2));
  EXPECT_EQ(stats().identity_dirty, 0u);
}

TEST_F(SignalCacheFlushTest, SenderKeyChangedDuringItsWriteStaysDirty) {
  run_task(io, cache->store_sender_key("g:a.0", SenderKeyRecord{}));
  Gate gate;
  std::optional<CacheResult<void>> flushed;
  start_flush_held_at("put_sender_keys_batch", gate, flushed);
  SenderKeyRecord second;
  second.reserved_iteration = 77;
  run_task(io, cache->store_sender_key("g:a.0", second));
  finish_flush(gate, flushed);
  EXPECT_EQ(stats().sender_key_dirty, 1u);
  flush_ok();
  EXPECT_EQ(stats().sender_key_dirty, 0u);
  EXPECT_EQ(store.sender_keys.at("g:a.0"), second.to_stored(run_task(io, cache->sender_key_epoch())));
}

TEST_F(SignalCacheFlushTest, SessionDeletedDuringItsWriteIsDeletedNextTime) {
  run_task(io, cache->put_session("a.0", make_record(1)));
  Gate gate;
  std::optional<CacheResult<void>> flushed;
  start_flush_held_at("put_sessions_batch", gate, flushed);
  run_task(io, cache->delete_session("a.0"));
  finish_flush(gate, flushed);
  EXPECT_TRUE(store.sessions.contains("a.0"));
  const auto st = stats();
  EXPECT_EQ(st.session_dirty, 0u);
  EXPECT_EQ(st.session_deleted, 1u);
  flush_ok();
  EXPECT_FALSE(store.sessions.contains("a.0"));
}

// A session awaiting a prompt write keeps its pre-checkout record while it
// is checked out, so a flush during the checkout writes it.
TEST_F(SignalCacheFlushTest, CheckedOutSessionAwaitingAPromptWriteIsWritten) {
  auto record = make_record(1);
  record.reservation_changed = true;
  run_task(io, cache->put_session("a.0", std::move(record)));
  ASSERT_TRUE(cache->sessions_need_prompt_write());
  const auto held = checkout("a.0");
  ASSERT_TRUE(held.record.has_value());
  flush_ok();
  ASSERT_TRUE(store.sessions.contains("a.0"));
  EXPECT_EQ(tag_of(SessionRecord::from_stored(store.sessions.at("a.0"), std::nullopt).value()), 1);
  EXPECT_FALSE(cache->sessions_need_prompt_write());
  const auto st = stats();
  EXPECT_EQ(st.session_dirty, 0u);
  EXPECT_EQ(st.session_prompt, 0u);
  // Still checked out: the holder's put-back applies and is written next.
  EXPECT_EQ(cache->put_back("a.0", make_record(2), held.token).kind, PutBackResult::Kind::Applied);
  flush_ok();
  EXPECT_EQ(tag_of(SessionRecord::from_stored(store.sessions.at("a.0"), std::nullopt).value()), 2);
}

TEST_F(SignalCacheFlushTest, CheckedOutSessionWithoutPromptWriteWaitsForItsPutBack) {
  run_task(io, cache->put_session("a.0", make_record(1)));
  const auto held = checkout("a.0");
  flush_ok();
  EXPECT_FALSE(store.sessions.contains("a.0"));
  EXPECT_EQ(stats().session_dirty, 1u);
  EXPECT_EQ(cache->put_back("a.0", make_record(2), held.token).kind, PutBackResult::Kind::Applied);
  flush_ok();
  EXPECT_EQ(tag_of(SessionRecord::from_stored(store.sessions.at("a.0"), std::nullopt).value()), 2);
}

TEST_F(SignalCacheFlushTest, PendingPreKeyRemovalWaitsForAStoredSession) {
  store.prekeys[5] = Bytes{1};
  store.prekeys[6] = Bytes{1};
  store.prekeys[7] = Bytes{1};
  store.prekeys[8] = Bytes{1};
  run_task(io, cache->put_session("a.0", make_record(1)));
  run_task(io, cache->defer_pre_key_removal("a.0", 5));     // session dirty: flushed first, then clean
  run_task(io, cache->defer_pre_key_removal("gone.0", 6));  // not cached, no row: keep
  store.sessions["old.0"] = stored_record(3);
  run_task(io, cache->defer_pre_key_removal("old.0", 7));  // not cached, decodable row: remove
  store.sessions["bad.0"] = Bytes{0x0A, 0x05, 0x01};
  run_task(io, cache->defer_pre_key_removal("bad.0", 8));  // not cached, unreadable row: keep
  flush_ok();
  EXPECT_FALSE(store.prekeys.contains(5));
  EXPECT_TRUE(store.prekeys.contains(6));
  EXPECT_FALSE(store.prekeys.contains(7));
  EXPECT_TRUE(store.prekeys.contains(8));
  EXPECT_EQ(stats().pending_pre_keys, 2u);
  // The clean, cached session of "a.0" needed no store read.
  EXPECT_EQ(store.count("get_session"), 3u);
}

TEST_F(SignalCacheFlushTest, PendingPreKeyOfCheckedOutSessionStays) {
  store.prekeys[5] = Bytes{1};
  store.sessions["a.0"] = stored_record(1);
  const auto g = checkout("a.0");
  run_task(io, cache->defer_pre_key_removal("a.0", 5));
  flush_ok();
  EXPECT_TRUE(store.prekeys.contains(5));
  ASSERT_EQ(cache->put_back("a.0", make_record(2), g.token).kind, PutBackResult::Kind::Applied);
  flush_ok();
  EXPECT_FALSE(store.prekeys.contains(5));
}

// A pre-key consumed again while the flush decides on it is a newer
// consumption, even when it names the same address text: that flush keeps
// it, the next one decides it.
TEST_F(SignalCacheFlushTest, PreKeyConsumedAgainDuringTheFlushIsKeptForTheNextFlush) {
  store.prekeys[5] = Bytes{1};
  store.sessions["x.0"] = stored_record(1);
  run_task(io, cache->defer_pre_key_removal("x.0", 5));
  Gate gate;
  std::optional<CacheResult<void>> flushed;
  start_flush_held_at("get_session", gate, flushed);  // the store read that decides the candidate
  run_task(io, cache->defer_pre_key_removal("x.0", 5));
  finish_flush(gate, flushed);
  EXPECT_TRUE(store.prekeys.contains(5));
  EXPECT_EQ(stats().pending_pre_keys, 1u);
  flush_ok();
  EXPECT_FALSE(store.prekeys.contains(5));
  EXPECT_EQ(stats().pending_pre_keys, 0u);
}

TEST_F(SignalCacheFlushTest, FailedPreKeyRemovalKeepsItPending) {
  store.prekeys[5] = Bytes{1};
  run_task(io, cache->put_session("a.0", make_record(1)));
  run_task(io, cache->defer_pre_key_removal("a.0", 5));
  store.set_failing("remove_prekeys_batch");
  auto r = run_task(io, cache->flush(store));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "remove_prekeys_batch");
  EXPECT_EQ(stats().pending_pre_keys, 1u);
  store.set_failing("remove_prekeys_batch", false);
  flush_ok();
  EXPECT_FALSE(store.prekeys.contains(5));
}

}  // namespace
}  // namespace ferrule::ferrobase::store
