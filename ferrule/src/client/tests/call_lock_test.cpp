// The call locks: one call id always maps to one of 16 stripes; work on two
// calls that share a stripe is serialised, work on calls of different
// stripes is not.
#include "ferrule/src/client/accessors/call_lock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <optional>
#include <set>
#include <string>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::test {
namespace {

using accessors::call_lock_stripe;
using accessors::CallLockGuard;
using testkit::support::run_task;

class CallLockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    io_.restart();
    io_.poll();
    pool_.join();
  }
  /// Two call ids on the same stripe, and one on another.
  void pick_ids() {
    const std::size_t wanted = call_lock_stripe("call-0");
    for (int i = 1; i < 1000 && (same_.empty() || other_.empty()); ++i) {
      const std::string id = "call-" + std::to_string(i);
      if (call_lock_stripe(id) == wanted) {
        if (same_.empty()) same_ = id;
      } else if (other_.empty()) {
        other_ = id;
      }
    }
    ASSERT_FALSE(same_.empty());
    ASSERT_FALSE(other_.empty());
  }
  /// Starts lock_call as its own task; `out` gets the guard when it holds.
  void start_lock(std::string id, std::optional<CallLockGuard>& out) {
    auto task = accessors::lock_call(client_, std::move(id));
    asio::co_spawn(io_, std::move(task), [&out](std::exception_ptr error, CallLockGuard guard) {
      if (error) std::rethrow_exception(error);
      out.emplace(std::move(guard));
    });
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<Client> client_ = Client::create(
      {.runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                              pool_.get_executor())});
  std::string same_;
  std::string other_;
};

TEST_F(CallLockTest, OneIdAlwaysMapsToOneOfSixteenStripes) {
  std::set<std::size_t> seen;
  for (int i = 0; i < 400; ++i) {
    const std::string id = "call-" + std::to_string(i);
    const auto stripe = call_lock_stripe(id);
    EXPECT_LT(stripe, accessors::kCallLockStripes);
    EXPECT_EQ(call_lock_stripe(id), stripe);
    seen.insert(stripe);
  }
  EXPECT_EQ(seen.size(), accessors::kCallLockStripes) << "the ids spread over every stripe";
  EXPECT_EQ(client_->call_lock_stripe(3), client_->call_lock_stripe(3)) << "stripes are made once";
  EXPECT_NE(client_->call_lock_stripe(3), client_->call_lock_stripe(4));
}

TEST_F(CallLockTest, CallsSharingAStripeAreSerialisedOthersAreNot) {
  pick_ids();
  std::optional<CallLockGuard> first;
  std::optional<CallLockGuard> sharing;
  std::optional<CallLockGuard> elsewhere;
  start_lock("call-0", first);
  ASSERT_TRUE(first.has_value());
  start_lock(same_, sharing);
  start_lock(other_, elsewhere);
  EXPECT_FALSE(sharing.has_value()) << "waits for the call on its stripe";
  EXPECT_TRUE(elsewhere.has_value()) << "another stripe does not wait";
  first.reset();
  io_.restart();
  io_.poll();
  EXPECT_TRUE(sharing.has_value()) << "goes on once the first guard is dropped";
}

}  // namespace
}  // namespace ferrule::client::test
