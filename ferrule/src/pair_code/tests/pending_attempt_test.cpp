// is_pending_attempt and clear_attempt: the steps that other parts of the
// client take on a pending pair-code attempt, by the attempt's identity.
#include <gtest/gtest.h>

#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/pair_code/tests/pair_code_fixture.h"

namespace ferrule::pair_code::test {
namespace {

class PendingAttemptTest : public PairCodeFixture {
 protected:
  bool pending(std::uint64_t attempt) {
    auto done = start(is_pending_attempt(slot_, attempt));
    drive_until([&] { return done->has_value(); });
    return done->value_or(false);
  }
  void clear(std::uint64_t attempt) {
    auto done = start([](std::shared_ptr<PairCodeSlot> s, std::uint64_t n) -> Task<bool> {
      co_await clear_attempt(s, n);
      co_return true;
    }(slot_, attempt));
    drive_until([&] { return done->has_value(); });
  }
};

TEST_F(PendingAttemptTest, OnlyTheNamedAttemptIsSeenAndCleared) {
  set_state(Requesting{.expires_at = now_ns() + 1'000'000'000ULL, .sequence = 21});
  EXPECT_TRUE(pending(21));
  EXPECT_FALSE(pending(20));
  clear(20);  // an older attempt's step
  ASSERT_TRUE(std::holds_alternative<Requesting>(state())) << "the newer attempt stays";
  clear(21);
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));
  EXPECT_FALSE(pending(21));
}

}  // namespace
}  // namespace ferrule::pair_code::test
