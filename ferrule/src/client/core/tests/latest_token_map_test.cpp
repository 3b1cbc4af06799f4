// Latest-wins tokens: a newer token supersedes the older one of its key,
// and the map stays bounded when keys keep coming from the network.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "ferrule/src/client/core/latest_token_map.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::core {
namespace {

TEST(LatestTokenMapTest, DisabledIssuesNothing) {
  LatestTokenMap map;
  EXPECT_FALSE(map.issue(false, "call-1").has_value());
  EXPECT_EQ(map.size(), 0u);
}

TEST(LatestTokenMapTest, ASecondTokenForAKeySupersedesTheFirst) {
  LatestTokenMap map;
  auto first = map.issue(true, "call-1");
  auto other = map.issue(true, "call-2");
  auto second = map.issue(true, "call-1");
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(second->key, "call-1");
  EXPECT_FALSE(first->token->is_live());
  EXPECT_TRUE(second->token->is_live());
  EXPECT_TRUE(other->token->is_live());
  EXPECT_EQ(map.size(), 2u);
}

TEST(LatestTokenMapTest, AFullMapForgetsUnheldTokensBeforeSupersedingHeldOnes) {
  LatestTokenMap map;
  auto kept = map.issue(true, "held");
  for (std::size_t i = 1; i < LatestTokenMap::kMaxKeys; ++i) (void)map.issue(true, "gone-" + std::to_string(i));
  EXPECT_EQ(map.size(), LatestTokenMap::kMaxKeys);
  auto next = map.issue(true, "new");
  ASSERT_TRUE(next);
  EXPECT_EQ(map.size(), 2u) << "only the tokens somebody holds stay";
  EXPECT_TRUE(kept->token->is_live());
}

TEST(LatestTokenMapTest, AFullMapOfHeldTokensSupersedesTheOldestAndSaysSo) {
  testkit::support::LogCapture log("ferrule::client::core");
  LatestTokenMap map;
  std::vector<LatestTokenMap::Issued> held;
  for (std::size_t i = 0; i < LatestTokenMap::kMaxKeys; ++i) held.push_back(*map.issue(true, "k" + std::to_string(i)));
  auto next = map.issue(true, "new");
  ASSERT_TRUE(next);
  EXPECT_EQ(map.size(), LatestTokenMap::kMaxKeys);
  EXPECT_FALSE(held.front().token->is_live());
  EXPECT_TRUE(held[1].token->is_live());
  EXPECT_TRUE(next->token->is_live());
  EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("latest-token map full")));
}

}  // namespace
}  // namespace ferrule::client::core
