// The identity section's operations that never wait and the identity
// change log: which stores count as changes, the log's bound, the wipe of
// a discard, and what a busy identity lock leaves untouched.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>

#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store {
namespace {

using testing::MemoryKeyStore;
using testkit::support::run_task;

class IdentityChangeLogTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryKeyStore store;
  std::shared_ptr<SignalCache> cache = SignalCache::create();

};

TEST_F(IdentityChangeLogTest, OnlyNewOrDifferentIdentitiesAreChanges) {
  const Bytes key(32, 1);
  ASSERT_TRUE(cache->try_put_identity("alice@u.0", key));
  EXPECT_EQ(cache->change_log().last_seq, 1u) << "never seen: a change";
  ASSERT_TRUE(cache->try_put_identity("alice@u.0", key));
  EXPECT_EQ(cache->change_log().last_seq, 1u) << "the same bytes again: no change";
  ASSERT_TRUE(cache->try_put_identity("alice@u.0", Bytes(32, 2)));
  EXPECT_EQ(cache->change_log().last_seq, 2u) << "different bytes: a change";

  // The store holds no identity for bob: the cache learns it is absent,
  // and a first identity for a known-absent address is no change.
  const auto bob = run_task(io, cache->get_identity(store, "bob@u.0"));
  ASSERT_TRUE(bob.has_value());
  EXPECT_FALSE(bob->has_value()) << "the store holds no identity for bob";
  const auto known = cache->try_get_identity("bob@u.0");
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->key, nullptr);
  ASSERT_TRUE(cache->try_put_identity("bob@u.0", key));
  EXPECT_EQ(cache->change_log().last_seq, 2u);
  EXPECT_EQ(cache->change_log().in_flight, 0u);
  EXPECT_EQ(run_task(io, cache->stats()).identity_dirty, 2u);
}

TEST_F(IdentityChangeLogTest, ReadersSeeChangesOfTheirUserOnly) {
  ASSERT_TRUE(cache->try_put_identity("alice@u.0", Bytes(32, 1)));
  const auto since = cache->change_log().last_seq;
  ASSERT_TRUE(cache->try_put_identity("alice:3@u.3", Bytes(32, 1)));
  EXPECT_FALSE(cache->identity_unchanged_since(since, "alice"));
  EXPECT_TRUE(cache->identity_unchanged_since(since, "bob@u"));
  EXPECT_FALSE(cache->identity_unchanged_since(since + 5, "bob")) << "a future number cannot be vouched for";
}

TEST_F(IdentityChangeLogTest, AUserChangeIsLoggedAtItsStartAndInFlightUntilItsGuardIsDropped) {
  const auto since = cache->change_log().last_seq;
  {
    const auto change = cache->begin_user_change("carol@lid");
    EXPECT_EQ(cache->change_log().in_flight, 1u);
    EXPECT_EQ(cache->change_log().last_seq, since + 1);
    EXPECT_FALSE(cache->identity_unchanged_since(since, "carol:7@lid")) << "every device of the user";
    EXPECT_TRUE(cache->identity_unchanged_since(since, "dave"));
  }
  EXPECT_EQ(cache->change_log().in_flight, 0u);
  EXPECT_FALSE(cache->identity_unchanged_since(since, "carol")) << "the change stays logged";
}

TEST_F(IdentityChangeLogTest, TheLogKeepsThe1024NewestChanges) {
  for (int i = 0; i < 1025; ++i) ASSERT_TRUE(cache->try_put_identity("u" + std::to_string(i) + "@u.0", Bytes(32, 1)));
  const auto log = cache->change_log();
  EXPECT_EQ(log.last_seq, 1025u);
  EXPECT_EQ(log.entries, 1024u);
  EXPECT_EQ(log.valid_from, 2u);
  EXPECT_FALSE(cache->identity_unchanged_since(1, "nobody"));
  EXPECT_TRUE(cache->identity_unchanged_since(2, "nobody"));
}

TEST_F(IdentityChangeLogTest, AWipeStartsTheLogOver) {
  run_task(io, cache->discard_unflushed());
  auto log = cache->change_log();
  EXPECT_EQ(log.last_seq, 1u);
  EXPECT_EQ(log.valid_from, 1u);
  EXPECT_EQ(log.entries, 0u);
  EXPECT_EQ(log.in_flight, 0u);

  ASSERT_TRUE(cache->try_put_identity("a@u.0", Bytes(32, 1)));
  run_task(io, cache->discard_unflushed());
  log = cache->change_log();
  EXPECT_EQ(log.last_seq, 3u);
  EXPECT_EQ(log.valid_from, 3u);
  EXPECT_EQ(log.entries, 0u);
  EXPECT_FALSE(cache->identity_unchanged_since(2, "a"));
}

TEST_F(IdentityChangeLogTest, ABusyLockAnswersNothingAndChangesNothing) {
  ASSERT_TRUE(cache->try_put_identity("a@u.0", Bytes(32, 1)));
  const auto before = cache->change_log();
  {
    auto hold = run_task(io, cache->lock_identities());
    EXPECT_FALSE(cache->try_put_identity("a@u.0", Bytes(32, 9)));
    EXPECT_FALSE(cache->try_put_identity("new@u.0", Bytes(32, 9)));
    EXPECT_FALSE(cache->try_get_identity("a@u.0").has_value());
    const auto during = cache->change_log();
    EXPECT_EQ(during.last_seq, before.last_seq);
    EXPECT_EQ(during.entries, before.entries);
  }
  const auto cached = cache->try_get_identity("a@u.0");
  ASSERT_TRUE(cached.has_value());
  ASSERT_NE(cached->key, nullptr);
  EXPECT_EQ(*cached->key, Bytes(32, 1));
  EXPECT_FALSE(cache->try_get_identity("new@u.0").has_value()) << "not cached: no answer";
}

TEST_F(IdentityChangeLogTest, PutAfterDeleteMovesTheKeyFromDeletedToDirty) {
  run_task(io, cache->delete_identity("a@u.0"));
  auto st = run_task(io, cache->stats());
  EXPECT_EQ(st.identity_deleted, 1u);
  EXPECT_EQ(st.identity_dirty, 0u);
  const auto absent = cache->try_get_identity("a@u.0");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->key, nullptr);
  ASSERT_TRUE(cache->try_put_identity("a@u.0", Bytes(32, 4)));
  st = run_task(io, cache->stats());
  EXPECT_EQ(st.identity_deleted, 0u);
  EXPECT_EQ(st.identity_dirty, 1u);
}

}  // namespace
}  // namespace ferrule::ferrobase::store
