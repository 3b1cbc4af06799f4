// The shared media-connection refresh slot: one attempt at a time, joined by
// later callers, and a guard whose end never removes a newer attempt.
#include "ferrule/src/client/registries/media_conn_refresh.h"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

namespace ferrule::client::registries {
namespace {

struct MediaRefreshAttempt {
  int number = 0;
};
using MediaRefreshSlot = MediaConnRefreshSlot<MediaRefreshAttempt>;
using MediaRefreshGuard = MediaConnRefresh<MediaRefreshAttempt>;

std::shared_ptr<MediaRefreshAttempt> media_refresh_attempt(int number) {
  return std::make_shared<MediaRefreshAttempt>(MediaRefreshAttempt{number});
}

TEST(MediaConnRefreshTest, FirstCallerStartsLaterCallersJoinAndTheGuardEmptiesTheSlot) {
  auto slot = MediaRefreshSlot::create();
  int made = 0;
  auto make = [&made] { return media_refresh_attempt(++made); };
  auto first = slot->join_or_start(make);
  ASSERT_EQ(first.index(), 1u) << "nothing in progress: the first caller runs the refresh";
  auto& guard = std::get<MediaRefreshGuard>(first);
  EXPECT_EQ(slot->current(), guard.attempt());

  const auto second = slot->join_or_start(make);
  ASSERT_EQ(second.index(), 0u);
  EXPECT_EQ(std::get<0>(second), guard.attempt()) << "a later caller waits on the same attempt";
  EXPECT_EQ(made, 1);

  guard.release();
  EXPECT_EQ(slot->current(), nullptr);
  EXPECT_EQ(slot->join_or_start(make).index(), 1u) << "after the end a new attempt starts";
  EXPECT_EQ(made, 2);
}

TEST(MediaConnRefreshTest, GuardEndedAfterANewerAttemptTookOverLeavesTheNewerInPlace) {
  auto slot = MediaRefreshSlot::create();
  std::optional<MediaRefreshGuard> old_guard = slot->take_over(media_refresh_attempt(1));
  // An attempt equal in value but another object: identity decides.
  auto newer = slot->take_over(media_refresh_attempt(1));
  old_guard.reset();
  ASSERT_NE(slot->current(), nullptr);
  EXPECT_EQ(slot->current(), newer.attempt());

  auto moved = std::move(newer);  // a moved-from guard releases nothing
  newer.release();
  EXPECT_EQ(slot->current(), moved.attempt());
  moved.release();
  EXPECT_EQ(slot->current(), nullptr);
}

TEST(MediaConnRefreshTest, WaitersKeepTheAttemptAfterTheGuardEnds) {
  auto slot = MediaRefreshSlot::create();
  auto started = slot->join_or_start([] { return media_refresh_attempt(7); });
  const auto joined = std::get<0>(slot->join_or_start([] { return media_refresh_attempt(8); }));
  std::get<MediaRefreshGuard>(started).release();
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->number, 7);
}

}  // namespace
}  // namespace ferrule::client::registries
