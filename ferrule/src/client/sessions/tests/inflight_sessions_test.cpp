// The registry of establishments in progress: claims, waits, completion
// and abandonment.
#include "ferrule/src/client/sessions/inflight_sessions.h"

#include <gtest/gtest.h>

#include "ferrule/src/client/sessions/tests/sessions_fixture.h"

namespace ferrule::client::sessions {
namespace {

class InflightSessionsTest : public test::SessionsFixture {};

TEST_F(InflightSessionsTest, SecondClaimWaitsAndDuplicatesWaitOnTheirOwnEntry) {
  auto owner = registry_->claim(std::vector<Jid>{alice0_, alice2_, alice0_});
  EXPECT_EQ(owner.claimed().size(), 2u);
  ASSERT_EQ(owner.waits().size(), 1u);
  EXPECT_EQ(owner.waits()[0].device, alice0_);
  EXPECT_EQ(owner.waits()[0].entry, owner.claimed()[0].entry);

  auto other = registry_->claim(std::vector<Jid>{alice2_});
  EXPECT_TRUE(other.claimed().empty());
  ASSERT_EQ(other.waits().size(), 1u);
  EXPECT_EQ(registry_->size(), 2u);
}

TEST_F(InflightSessionsTest, CompletedAndAbandonedClaimsWakeTheirWaiters) {
  std::optional<SessionClaim> owner = registry_->claim(std::vector<Jid>{alice0_, alice2_});
  auto other = registry_->claim(std::vector<Jid>{alice0_, alice2_});
  auto abandoned = start(wait_for_inflight_sessions(other.take_waits()));
  settle();
  EXPECT_FALSE(abandoned->has_value());

  owner->complete(std::vector<Jid>{alice0_});
  settle();
  EXPECT_FALSE(abandoned->has_value());  // still waits for alice2
  EXPECT_EQ(registry_->size(), 1u);

  owner.reset();  // abandons alice2
  settle();
  ASSERT_TRUE(abandoned->has_value());
  EXPECT_EQ(**abandoned, std::vector<Jid>{alice2_});
  EXPECT_EQ(registry_->size(), 0u);
}

TEST_F(InflightSessionsTest, ReleaseRemovesOnlyTheCallersOwnEntry) {
  auto first = registry_->claim(std::vector<Jid>{alice0_});
  auto stale = std::move(first);  // moved-from claims hold nothing
  stale.abandon_all();
  auto second = registry_->claim(std::vector<Jid>{alice0_});
  ASSERT_EQ(second.claimed().size(), 1u);
  first.abandon_all();
  stale.abandon_all();
  EXPECT_EQ(registry_->size(), 1u);
  second.complete(std::vector<Jid>{alice0_});
  EXPECT_EQ(registry_->size(), 0u);
}

}  // namespace
}  // namespace ferrule::client::sessions
