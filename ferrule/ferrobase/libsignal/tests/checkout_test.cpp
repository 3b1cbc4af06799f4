// Session checkout: commit, rollback, release and drop against a store that
// tracks checkouts (and one that does not).
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"

namespace ferrule::ferrobase::libsignal::testing {
namespace {

using storage::checkout_existing_session;
using storage::checkout_session_or_new;
using storage::SessionCheckout;

SessionRecord record_with(std::uint8_t tag) {
  core::Key32 root;
  root.bytes.fill(tag);
  PublicKey32 k{};
  k.fill(tag);
  SessionRecord r;
  r.install_new_state(SessionState::create(3, k, k, root, k));
  return r;
}

std::uint8_t tag_of(const std::optional<SessionRecord>& r) { return r->current()->root_key().value()[0]; }

class CheckoutTest : public ::testing::Test {
 protected:
  MemorySessionStore store;
  ProtocolAddress addr{"peer@lid", 0};
  void seed(std::uint8_t tag) { (void)run_task(store.store_session(addr, record_with(tag))); }
};

TEST_F(CheckoutTest, CommitAfterOverrideFails) {
  seed(1);
  auto c = run_boxed_task(checkout_session_or_new(store, addr)).value();
  (void)run_task(store.store_session(addr, record_with(2)));  // someone else replaced it
  c.record_mut().put_current(*record_with(3).current());
  auto r = run_task(c.commit());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid state for call to SessionCheckout::commit to succeed: session changed during mutation");
  EXPECT_EQ(tag_of(store.peek(addr)), 2);
}

TEST_F(CheckoutTest, SecondCheckoutFailsWhileLive) {
  auto c = run_boxed_task(checkout_session_or_new(store, addr)).value();
  EXPECT_FALSE(c.had_record());
  EXPECT_FALSE(c.record().has_current_state());
  EXPECT_FALSE(run_boxed_task(checkout_session_or_new(store, addr)).has_value());
}

TEST_F(CheckoutTest, ExistingCheckoutOfMissingSessionReleasesAtOnce) {
  EXPECT_FALSE(run_task(checkout_existing_session(store, addr)).value().has_value());
  EXPECT_FALSE(run_task(checkout_existing_session(store, addr)).value().has_value());
  EXPECT_TRUE(store.entries.empty());
}

TEST_F(CheckoutTest, RollbackRestoresTheSnapshot) {
  seed(1);
  auto c = run_boxed_task(checkout_session_or_new(store, addr)).value();
  c.take_rollback_snapshot();
  c.record_mut().install_new_state(*record_with(9).current());
  ASSERT_TRUE(run_task(c.rollback()).has_value());
  const auto after = store.peek(addr);
  EXPECT_EQ(tag_of(after), 1);
  EXPECT_EQ(after->archived_count(), 0u);
}

TEST_F(CheckoutTest, RollbackOfNewRecordStoresNothing) {
  auto c = run_boxed_task(checkout_session_or_new(store, addr)).value();
  c.take_rollback_snapshot();
  c.record_mut().install_new_state(*record_with(9).current());
  ASSERT_TRUE(run_task(c.rollback()).has_value());
  EXPECT_FALSE(store.raw(addr).has_value());
  EXPECT_TRUE(run_boxed_task(checkout_session_or_new(store, addr)).has_value());  // no longer checked out
}

TEST_F(CheckoutTest, DroppingPutsBackTheCurrentRecord) {
  seed(1);
  {
    auto c = run_boxed_task(checkout_session_or_new(store, addr)).value();
    c.record_mut().install_new_state(*record_with(4).current());
  }
  EXPECT_EQ(tag_of(store.peek(addr)), 4);
  {
    ProtocolAddress fresh("fresh@lid", 0);
    auto c = run_boxed_task(checkout_session_or_new(store, fresh)).value();
  }
  EXPECT_TRUE(store.entries.count("peer@lid.0"));
  EXPECT_FALSE(store.entries.count("fresh@lid.0"));
}

TEST_F(CheckoutTest, UntrackedStoreCommitsThroughStoreSession) {
  store.tracked = false;
  auto c = run_boxed_task(checkout_session_or_new(store, addr)).value();
  c.record_mut().install_new_state(*record_with(5).current());
  ASSERT_TRUE(run_task(c.commit()).has_value());
  EXPECT_EQ(tag_of(store.peek(addr)), 5);
  // Dropping an untracked checkout keeps the previous record.
  {
    auto d = run_boxed_task(checkout_session_or_new(store, addr)).value();
    d.record_mut().install_new_state(*record_with(6).current());
  }
  EXPECT_EQ(tag_of(store.peek(addr)), 5);
}

TEST_F(CheckoutTest, FastPathAnswersWithoutTheAsyncCall) {
  MemoryIdentityStore ids;
  PublicKey32 k{};
  EXPECT_TRUE(run_task(storage::resolve_is_trusted_identity(ids, addr, k, TrustDirection::Sending)).value());
  EXPECT_EQ(ids.async_trust_calls, 0);
  EXPECT_FALSE(run_task(storage::resolve_save_identity(ids, addr, k)).value());
  EXPECT_FALSE(run_task(storage::resolve_save_identity(ids, addr, k)).value());
  k[0] = 1;
  EXPECT_TRUE(run_task(storage::resolve_save_identity(ids, addr, k)).value());
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing
