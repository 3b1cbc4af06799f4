// Requesting a pairing code: phone number and custom code checks, the
// companion_hello the fake phone reads, the outstanding request and its
// 180-second window, cancellation, failures and their events, and logs that
// never show the code or the phone number.
#include "ferrule/src/pair_code/pair_with_code.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/pair_code/pair_code_text.h"
#include "ferrule/src/pair_code/phone_number.h"
#include "ferrule/src/pair_code/tests/pair_code_fixture.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/pairing_stanzas.h"

namespace ferrule::pair_code::test {
namespace {

using namespace std::chrono_literals;
using ferrule::client::test::answer;
using ferrule::client::test::id_of;
using ferrule::ferrobase::pair_code::PairCodeError;
using Kind = PairCodeError::Kind;
namespace service = testkit::localservice::pairing_stanzas;

using Outcome = std::expected<std::string, PairCodeRequestError>;

constexpr std::string_view kTypedPhone = "+1 (555) 123-0001";
constexpr std::string_view kDigits = "15551230001";

class PairWithCodeTest : public PairCodeFixture {
 protected:
  std::shared_ptr<std::optional<Outcome>> request(PairCodeOptions options) {
    return start(pair_with_code(client_, slot_, std::move(options)));
  }
  static PairCodeOptions options(std::optional<std::string> custom = std::nullopt) {
    return PairCodeOptions{.phone_number = std::string(kTypedPhone), .custom_code = std::move(custom)};
  }

  /// Waits for the n-th companion_hello (1-based) and gives it.
  Node wait_for_hello(std::size_t n = 1) {
    drive_until([&] { return written_stage("companion_hello").size() >= n; });
    return written_stage("companion_hello").at(n - 1);
  }

  void answer_hello(const Node& hello, const std::vector<std::uint8_t>& ref) {
    client_->deliver_response(std::make_shared<const Node>(service::companion_hello_result(hello, ref)));
  }

  /// A request that the server accepted with `ref`; gives the code.
  std::string accepted_request(const std::vector<std::uint8_t>& ref, std::optional<std::string> custom = std::nullopt) {
    auto outcome = request(options(std::move(custom)));
    answer_hello(wait_for_hello(written_stage("companion_hello").size() + 1), ref);
    drive_until([&] { return outcome->has_value(); });
    EXPECT_TRUE(outcome->value().has_value());
    return outcome->value().value_or("");
  }
};

TEST(PhoneNumber, KeepsAsciiDigitsInOrderAndChecksThem) {
  struct Case {
    std::string typed;
    std::optional<std::string> digits;
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {"+1 (555) 123-0001", "15551230001", std::nullopt},
      {"+44 20-7946 0958 ext", "442079460958", std::nullopt},
      {"1\xEF\xBC\x95" "5551230001", "15551230001", std::nullopt},  // a full-width digit is dropped
      {"+0 123 4567", std::nullopt, Kind::PhoneNumberNotInternational},
      {"123456", std::nullopt, Kind::PhoneNumberTooShort},
      {"+", std::nullopt, Kind::PhoneNumberRequired},
      {"", std::nullopt, Kind::PhoneNumberRequired},
  };
  for (const auto& c : cases) {
    const auto normalized = normalize_phone_number(c.typed);
    if (c.digits) {
      ASSERT_TRUE(normalized.has_value()) << c.typed;
      EXPECT_EQ(*normalized, *c.digits);
    } else {
      ASSERT_FALSE(normalized.has_value()) << c.typed;
      EXPECT_EQ(normalized.error().kind(), *c.error) << c.typed;
    }
  }
}

TEST_F(PairWithCodeTest, SendsAHelloThePhoneReadsAndPublishesTheCode) {
  LogCapture log("ferrule::pair_code");
  auto outcome = request(options());
  const auto hello = wait_for_hello();
  const auto read = service::read_companion_hello(hello);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->phone_number, 15551230001U);
  EXPECT_EQ(read->server_auth_key, device()->noise_key.public_key);
  // No kind in the options: the kind of the pairing properties' platform
  // type (0 by default) is 8, sent as "9".
  EXPECT_EQ(read->platform_id, "9");
  EXPECT_EQ(read->platform_display, "Chrome (Linux)");  // "Desktop" is no OS name

  answer_hello(hello, {9, 8, 7});
  drive_until([&] { return outcome->has_value(); });
  ASSERT_TRUE(outcome->value().has_value()) << outcome->value().error().message();
  const auto code = *outcome->value();
  EXPECT_TRUE(ferrule::ferrobase::pair_code::validate(code));

  // The phone unwraps the companion's key with the code the user sees.
  auto phone = testkit::localservice::FakePhone::create(testkit::localservice::KeySource::from_seed("p"), 1);
  EXPECT_TRUE(phone.accept_code(read->wrapped_companion_ephemeral, code).has_value());

  const auto issued = events_->all<ferrule::events::PairingCode>();
  ASSERT_EQ(issued.size(), 1U);
  EXPECT_EQ(issued[0].code, code);
  EXPECT_EQ(issued[0].remaining_ms, 180'000U);
  const auto now_state = state();
  const auto* waiting = std::get_if<Waiting>(&now_state);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->pairing_ref, (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_EQ(waiting->phone, kDigits);
  EXPECT_EQ(waiting->code, code);
  EXPECT_EQ(waiting->attempt, 0U);

  // Neither the code nor the phone number is in any log line.
  const auto lines = log.lines();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(code), std::string::npos) << line;
    EXPECT_EQ(line.find(kDigits), std::string::npos) << line;
    EXPECT_EQ(line.find("5551230001"), std::string::npos) << line;
  }
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("Starting pair code authentication for phone: ")));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("Stage 1 complete, waiting for phone confirmation.")));
}

TEST_F(PairWithCodeTest, ACustomCodeIsCheckedAndUpperCased) {
  EXPECT_EQ(accepted_request({1}, "abcdefgh"), "ABCDEFGH");

  set_state(Idle{});
  auto refused = request(options("ABCDEFG0"));
  drive_until([&] { return refused->has_value(); });
  ASSERT_FALSE(refused->value().has_value());
  EXPECT_EQ(refused->value().error().pair_code_error()->kind(), Kind::InvalidCustomCode);
  const auto failed = events_->all<ferrule::events::PairCodeFailed>();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].error, "invalid custom code: must be 8 characters from Crockford Base32 alphabet");
}

TEST_F(PairWithCodeTest, AnInvalidPhoneNumberFailsBeforeTheStateIsTouched) {
  const auto ref = std::vector<std::uint8_t>{4};
  accepted_request(ref);
  auto refused = request({.phone_number = "+0 123 4567"});
  drive_until([&] { return refused->has_value(); });
  ASSERT_FALSE(refused->value().has_value());
  EXPECT_EQ(refused->value().error().pair_code_error()->kind(), Kind::PhoneNumberNotInternational);
  // Another request is outstanding: no failure event, and it is untouched.
  EXPECT_TRUE(events_->all<ferrule::events::PairCodeFailed>().empty());
  const auto now_state = state();
  ASSERT_NE(std::get_if<Waiting>(&now_state), nullptr);
  EXPECT_EQ(std::get<Waiting>(now_state).pairing_ref, ref);
}

TEST_F(PairWithCodeTest, ASecondRequestWaitsOutTheWindowUnlessThePhoneStartedAnswering) {
  accepted_request({1});
  auto second = request(options());
  drive_until([&] { return second->has_value(); });
  ASSERT_FALSE(second->value().has_value());
  const auto* error = second->value().error().pair_code_error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind(), Kind::CodeAlreadyOutstanding);
  EXPECT_EQ(error->remaining(), 180s);
  EXPECT_TRUE(events_->all<ferrule::events::PairCodeFailed>().empty());

  // The phone started answering the first code: it stays outstanding.
  auto now_state = state();
  std::get<Waiting>(now_state).attempt = 1;
  set_state(now_state);
  advance(181s);
  auto third = request(options());
  drive_until([&] { return third->has_value(); });
  ASSERT_FALSE(third->value().has_value());
  EXPECT_EQ(third->value().error().pair_code_error()->kind(), Kind::CodeAlreadyOutstanding);
  EXPECT_EQ(third->value().error().pair_code_error()->remaining(), 0s);

  // Without an answer from the phone, an expired code is replaced.
  std::get<Waiting>(now_state).attempt = 0;
  set_state(now_state);
  accepted_request({2});
  EXPECT_EQ(std::get<Waiting>(state()).pairing_ref, (std::vector<std::uint8_t>{2}));
}

TEST_F(PairWithCodeTest, ARequestClearedWhileItsHelloIsInFlightIsCancelled) {
  auto outcome = request(options());
  const auto hello = wait_for_hello();
  Waiting newer{.pairing_ref = {5, 5}, .phone = "1", .code = "X", .expires_at = now_ns() + 1, .attempt = 2};
  set_state(newer);
  answer_hello(hello, {1});
  drive_until([&] { return outcome->has_value(); });
  ASSERT_FALSE(outcome->value().has_value());
  EXPECT_EQ(outcome->value().error().pair_code_error()->kind(), Kind::Cancelled);
  EXPECT_EQ(std::get<Waiting>(state()).pairing_ref, (std::vector<std::uint8_t>{5, 5}));
  EXPECT_TRUE(events_->all<ferrule::events::PairCodeFailed>().empty());
  EXPECT_TRUE(events_->all<ferrule::events::PairingCode>().empty());
}

TEST_F(PairWithCodeTest, AServerErrorEndsTheRequestWithAnEvent) {
  auto outcome = request(options());
  const auto hello = wait_for_hello();
  client_->deliver_response(answer(id_of(hello), "error",
                                   {NodeBuilder("error").attr("code", "400").attr("text", "bad-request").build()}));
  drive_until([&] { return outcome->has_value(); });
  ASSERT_FALSE(outcome->value().has_value());
  EXPECT_EQ(outcome->value().error().kind(), PairCodeRequestError::Kind::RequestFailed);
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));
  const auto failed = events_->all<ferrule::events::PairCodeFailed>();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].error, outcome->value().error().message());
}

TEST_F(PairWithCodeTest, AnAnswerWithoutPairingRefEndsTheRequest) {
  auto outcome = request(options());
  const auto hello = wait_for_hello();
  client_->deliver_response(answer(id_of(hello), "result"));
  drive_until([&] { return outcome->has_value(); });
  ASSERT_FALSE(outcome->value().has_value());
  EXPECT_EQ(outcome->value().error().pair_code_error()->kind(), Kind::MissingPairingRef);
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));
  EXPECT_EQ(events_->all<ferrule::events::PairCodeFailed>().size(), 1U);
}

TEST_F(PairWithCodeTest, AnUnansweredHelloTimesOutAfterThirtySeconds) {
  auto outcome = request(options());
  wait_for_hello();
  advance(29s);
  EXPECT_FALSE(outcome->has_value());
  advance(1s);
  drive_until([&] { return outcome->has_value(); });
  ASSERT_FALSE(outcome->value().has_value());
  EXPECT_EQ(outcome->value().error().iq_error()->kind(), ferrule::request::IqError::Kind::Timeout);
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));
}

}  // namespace
}  // namespace ferrule::pair_code::test
