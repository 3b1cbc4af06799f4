// The pair-code attempts and their clean-ups: which states block a new
// request, and that every clean-up touches only the attempt it names.
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/pair_code/tests/pair_code_fixture.h"
#include "ferrule/src/pair_code/write_off.h"

namespace ferrule::pair_code::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::uint8_t> kAttemptRef = {'a', 't', 't'};
constexpr std::uint64_t kSecond = 1'000'000'000ULL;

Waiting waiting_until(std::uint64_t expires_at, std::uint32_t attempt) {
  return Waiting{.pairing_ref = kAttemptRef, .phone = "15551230001", .code = "ABCDEFGH", .expires_at = expires_at, .attempt = attempt};
}

TEST(PairCodeAttempts, WhichStatesBlockANewRequest) {
  const std::uint64_t now = 1'000 * kSecond;
  struct Case {
    std::string_view name;
    PairCodeState state;
    bool outstanding;
  };
  const std::vector<Case> cases = {
      {"idle", Idle{}, false},
      {"requesting in time", Requesting{.expires_at = now, .sequence = 1}, true},
      {"requesting expired", Requesting{.expires_at = now - 1, .sequence = 1}, false},
      {"waiting in time", waiting_until(now + kSecond, 0), true},
      {"waiting expired, phone silent", waiting_until(now - 1, 0), false},
      {"waiting expired, phone answering", waiting_until(now - 1, 1), true},
      {"completed", Completed{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_outstanding(c.state, now), c.outstanding) << c.name;
  EXPECT_EQ(expiry_from(std::numeric_limits<std::uint64_t>::max() - 5), std::numeric_limits<std::uint64_t>::max());
  const auto first = next_request_sequence();
  EXPECT_EQ(next_request_sequence(), first + 1) << "every request gets its own sequence number";
}

class PairCodeAttemptsTest : public PairCodeFixture {
 protected:
  void clear(std::uint64_t sequence) {
    auto done = start([](std::shared_ptr<PairCodeSlot> s, std::uint64_t n) -> Task<bool> {
      co_await clear_request(s, n);
      co_return true;
    }(slot_, sequence));
    drive_until([&] { return done->has_value(); });
  }
  bool current(std::uint64_t sequence) {
    auto done = start(is_request_current(slot_, sequence));
    drive_until([&] { return done->has_value(); });
    return done->value_or(false);
  }
};

TEST_F(PairCodeAttemptsTest, ClearingAnOlderRequestLeavesTheNewerOne) {
  set_state(Requesting{.expires_at = now_ns() + 180 * kSecond, .sequence = 8});
  EXPECT_FALSE(current(7));
  clear(7);
  ASSERT_TRUE(std::holds_alternative<Requesting>(state()));
  EXPECT_TRUE(current(8));
  clear(8);
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));

  // A request's clean-up never ends a code the phone may be answering, nor
  // a completed pairing.
  for (PairCodeState later : std::vector<PairCodeState>{waiting_until(now_ns() + kSecond, 0), Completed{}}) {
    set_state(later);
    clear(8);
    EXPECT_EQ(state().index(), later.index());
  }
}

TEST_F(PairCodeAttemptsTest, TheWatchAfterACompletedPairingDoesNothing) {
  LogCapture log("ferrule::pair_code");
  set_state(Completed{});
  const auto secret = device()->adv_secret_key;
  auto done = start([](auto c, auto s, auto q) -> Task<bool> {
    co_await pair_success_timer(c, s, q, kAttemptRef, 1);
    co_return true;
  }(client_, slot_, qr_slot_));
  settle();
  advance(60s);
  drive_until([&] { return done->has_value(); });
  EXPECT_TRUE(std::holds_alternative<Completed>(state()));
  EXPECT_EQ(device()->adv_secret_key, secret);
  EXPECT_TRUE(events_->all<ferrule::events::PairCodeFailed>().empty());
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("No pair-success"), std::string::npos) << line;
}

TEST_F(PairCodeAttemptsTest, AWriteOffReplacesTheSecretOnlyForItsOwnAttempt) {
  set_state(waiting_until(now_ns() + 180 * kSecond, 2));
  const auto secret = device()->adv_secret_key;
  auto write = [&](std::vector<std::uint8_t> ref, std::uint32_t attempt) {
    auto done = start(write_off(client_, slot_, qr_slot_, std::move(ref), attempt));
    drive_until([&] { return done->has_value(); });
    return done->value_or(true);
  };
  EXPECT_FALSE(write(kAttemptRef, 1)) << "an older attempt of the same code";
  EXPECT_FALSE(write({'o', 't', 'h', 'e', 'r'}, 2)) << "another code";
  EXPECT_EQ(device()->adv_secret_key, secret);
  EXPECT_TRUE(std::holds_alternative<Waiting>(state()));
  EXPECT_TRUE(write(kAttemptRef, 2));
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));
  EXPECT_NE(device()->adv_secret_key, secret);
}

}  // namespace
}  // namespace ferrule::pair_code::test
