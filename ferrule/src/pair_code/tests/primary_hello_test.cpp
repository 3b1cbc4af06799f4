// The completion after the phone's hello, against the fake phone: the
// bundle it opens, the ADV secret both sides share, and every way the task
// ends; the write-off and the pair-success timer.
#include "ferrule/src/pair_code/primary_hello.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/pair_code/ephemeral_wrap.h"
#include "ferrule/src/pair/qr_rotation.h"
#include "ferrule/src/pair_code/tests/pair_code_fixture.h"
#include "ferrule/src/pair_code/write_off.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/pairing_stanzas.h"

namespace ferrule::pair_code::test {
namespace {

using namespace std::chrono_literals;
using ferrule::client::test::answer;
using ferrule::client::test::id_of;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace phone_side = testkit::localservice;
namespace service = testkit::localservice::pairing_stanzas;
using KeyPair = ferrule::ferrobase::libsignal::store::KeyPair;

constexpr std::string_view kCode = "7KQ2XN4M";
const std::vector<std::uint8_t> kRef = {'r', 'e', 'f', 1};

class PrimaryHelloTest : public PairCodeFixture {
 protected:
  void SetUp() override {
    PairCodeFixture::SetUp();
    auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
    ephemeral_ = std::make_shared<const KeyPair>(KeyPair::generate(random));
    set_state(Waiting{.pairing_ref = kRef,
                      .phone = "15551230001",
                      .code = std::string(kCode),
                      .ephemeral = ephemeral_,
                      .expires_at = now_ns() + 180'000'000'000ULL,
                      .attempt = 1});
    // The user types the code on the phone; the phone answers with its key.
    const auto wrapped = ferrule::ferrobase::pair_code::wrap_ephemeral_pub(ephemeral_->public_key, kCode);
    auto hello = phone_.accept_code(wrapped, kCode);
    ASSERT_TRUE(hello.has_value());
    hello_ = *hello;
  }

  PrimaryHelloInputs inputs() const {
    return PrimaryHelloInputs{.pairing_ref = kRef,
                              .phone = "15551230001",
                              .code = std::string(kCode),
                              .wrapped_primary_ephemeral = hello_.wrapped_primary_ephemeral,
                              .companion_ephemeral = ephemeral_,
                              .primary_identity = hello_.primary_identity_key,
                              .attempt = 1};
  }

  std::shared_ptr<std::optional<bool>> run(PrimaryHelloInputs in) {
    auto task = [](Task<void> t) -> Task<bool> {
      co_await std::move(t);
      co_return true;
    };
    return start(task(process_primary_hello(client_, slot_, qr_slot_, std::move(in))));
  }

  Node wait_for_finish(std::size_t n = 1) {
    drive_until([&] { return written_stage("companion_finish").size() >= n; });
    return written_stage("companion_finish").at(n - 1);
  }

  phone_side::FakePhone phone_ = phone_side::FakePhone::create(phone_side::KeySource::from_seed("hello"), 15551230001);
  phone_side::PrimaryHello hello_;
  std::shared_ptr<const KeyPair> ephemeral_;
};

TEST_F(PrimaryHelloTest, ThePhoneOpensTheBundleAndSharesTheStoredSecret) {
  LogCapture log("ferrule::pair_code");
  const auto old_secret = device()->adv_secret_key;
  auto done = run(inputs());
  const auto finish = wait_for_finish();
  const auto read = service::read_companion_finish(finish);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->pairing_ref, kRef);
  EXPECT_EQ(read->companion_identity_key, device()->identity_key.public_key);
  const auto opened = phone_.open_key_bundle(read->wrapped_key_bundle);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->adv_secret, device()->adv_secret_key.bytes);
  EXPECT_NE(device()->adv_secret_key, old_secret);

  client_->deliver_response(answer(id_of(finish), "result"));
  drive_until([&] { return done->has_value(); });
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Sent companion_finish, waiting for pair-success")));
  // The request stays outstanding until pair-success or the timer.
  EXPECT_TRUE(std::holds_alternative<Waiting>(state()));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kCode), std::string::npos) << line;
}

TEST_F(PrimaryHelloTest, AReplacedRequestEndsWithoutChangingTheDevice) {
  auto other = inputs();
  other.pairing_ref = {'o', 't', 'h', 'e', 'r'};
  const auto old_secret = device()->adv_secret_key;
  auto done = run(other);
  drive_until([&] { return done->has_value(); });
  EXPECT_TRUE(written_stage("companion_finish").empty());
  EXPECT_EQ(device()->adv_secret_key, old_secret);
}

TEST_F(PrimaryHelloTest, AShortWrappedKeyIsLoggedAndNothingIsSent) {
  LogCapture log("ferrule::pair_code");
  auto in = inputs();
  in.wrapped_primary_ephemeral.resize(79);
  auto done = run(in);
  drive_until([&] { return done->has_value(); });
  EXPECT_TRUE(written_stage("companion_finish").empty());
  EXPECT_THAT(log.lines(), Contains(HasSubstr(
                               "Failed to decrypt primary ephemeral pub: invalid wrapped data: expected 80 bytes, got 79")));
  EXPECT_TRUE(std::holds_alternative<Waiting>(state()));
}

TEST_F(PrimaryHelloTest, AWrongCodeStillSendsABundleThePhoneCannotOpen) {
  auto in = inputs();
  in.code = "7KQ2XN4N";
  auto done = run(in);
  const auto finish = wait_for_finish();
  const auto read = service::read_companion_finish(finish);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(phone_.open_key_bundle(read->wrapped_key_bundle).has_value());
  client_->deliver_response(answer(id_of(finish), "result"));
  drive_until([&] { return done->has_value(); });
}

TEST_F(PrimaryHelloTest, AnUnansweredFinishWarnsAndLeavesTheRequest) {
  LogCapture log("ferrule::pair_code");
  auto done = run(inputs());
  wait_for_finish();
  advance(30s);
  drive_until([&] { return done->has_value(); });
  EXPECT_THAT(log.lines(), Contains(HasSubstr(
                               "companion_finish went unanswered; leaving the pair-success timer to write the code off")));
  EXPECT_TRUE(std::holds_alternative<Waiting>(state()));
  EXPECT_TRUE(events_->all<ferrule::events::PairCodeFailed>().empty());
}

TEST_F(PrimaryHelloTest, ARefusedFinishWritesTheCodeOffWithAnEvent) {
  LogCapture log("ferrule::pair_code");
  auto control = ferrule::pair::QrRotationControl::create(io_.get_executor());
  auto store = [](std::shared_ptr<ferrule::pair::QrRotationSlot> slot,
                  std::shared_ptr<ferrule::pair::QrRotationControl> c) -> Task<bool> {
    co_await slot->store(std::move(c));
    co_return true;
  };
  auto stored = start(store(qr_slot_, control));
  drive_until([&] { return stored->has_value(); });

  auto done = run(inputs());
  const auto finish = wait_for_finish();
  const auto derived = device()->adv_secret_key;
  client_->deliver_response(
      answer(id_of(finish), "error", {NodeBuilder("error").attr("code", "401").attr("text", "not-authorized").build()}));
  drive_until([&] { return done->has_value(); });
  EXPECT_THAT(log.lines(), Contains(HasSubstr("companion_finish failed: ")));
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));
  EXPECT_NE(device()->adv_secret_key, derived);  // a fresh secret replaces the derived one
  ASSERT_EQ(events_->all<ferrule::events::PairCodeFailed>().size(), 1U);
  auto signal = start(control->next_signal());
  drive_until([&] { return signal->has_value(); });
  EXPECT_EQ(**signal, ferrule::pair::QrRotationControl::Signal::Stop);
}

TEST_F(PrimaryHelloTest, TwoTasksForOneRequestRunOneAfterTheOther) {
  auto first = run(inputs());
  auto second = run(inputs());
  const auto finish = wait_for_finish();
  // The first holds the lock until its finish is handed over; the second
  // then builds its own bundle.
  const auto second_finish = wait_for_finish(2);
  EXPECT_NE(id_of(finish), id_of(second_finish));
  client_->deliver_response(answer(id_of(finish), "result"));
  client_->deliver_response(answer(id_of(second_finish), "result"));
  drive_until([&] { return first->has_value() && second->has_value(); });
}

TEST_F(PrimaryHelloTest, ThePairSuccessTimerWritesOffOnlyItsOwnAttempt) {
  LogCapture log("ferrule::pair_code");
  auto stale = start([](auto c, auto s, auto q) -> Task<bool> {
    co_await pair_success_timer(c, s, q, kRef, /*attempt=*/2);
    co_return true;
  }(client_, slot_, qr_slot_));
  auto own = start([](auto c, auto s, auto q) -> Task<bool> {
    co_await pair_success_timer(c, s, q, kRef, /*attempt=*/1);
    co_return true;
  }(client_, slot_, qr_slot_));
  settle();  // both timers are asleep from now on
  advance(59s);
  EXPECT_FALSE(own->has_value());
  EXPECT_TRUE(std::holds_alternative<Waiting>(state()));
  advance(1s);
  drive_until([&] { return own->has_value() && stale->has_value(); });
  EXPECT_TRUE(std::holds_alternative<Idle>(state()));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("No pair-success within 60s of companion_finish; the code will not complete")));
  EXPECT_EQ(events_->all<ferrule::events::PairCodeFailed>().size(), 1U);
}

}  // namespace
}  // namespace ferrule::pair_code::test
