#include "ferrule/src/client/app_state/sync_outcome.h"

#include <gtest/gtest.h>

namespace ferrule::client::app_state {
namespace {

TEST(AppStateSyncOutcome, DebugNames) {
  EXPECT_EQ(debug_name(AppStateSyncOutcome::Completed), "Completed");
  EXPECT_EQ(debug_name(AppStateSyncOutcome::Deferred), "Deferred");
  EXPECT_EQ(static_cast<int>(AppStateSyncOutcome::Deferred), 1);
}

}  // namespace
}  // namespace ferrule::client::app_state
