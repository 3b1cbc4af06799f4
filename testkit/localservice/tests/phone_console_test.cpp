// Typed lines reach the scripted phone: QR texts are scanned, codes are
// entered, and the person is told what happened.
#include "testkit/localservice/phone_console.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/manual_clock.h"
#include "testkit/localservice/tests/support/test_companion.h"

namespace testkit::localservice {
namespace {

class PhoneConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientLogin registration;
    registration.is_registration = true;
    registration.noise_key = companion_.noise_public();
    (void)phone_.login_responder(nullptr)(ReplyContext{nullptr, &registration, 1});
  }

  std::string type(std::string_view line, bool connected = true) {
    return answer_typed_line(phone_, line, [&](Script) {
      ++pushes_;
      return connected;
    });
  }

  ferrule::ferrobase::support::ManualClock clock_;
  Journal journal_;
  PairingPhone phone_{KeySource::from_seed("console"), {}, clock_, journal_};
  e2e::TestCompanion companion_{KeySource::from_seed("console-companion")};
  int pushes_ = 0;
};

TEST_F(PhoneConsoleTest, QrTextIsScannedAndItsPairSuccessPushed) {
  const auto qr = companion_.qr_text(phone_.current_refs().at(0));
  EXPECT_EQ(type("  " + qr + "\r\n"), "phone: sent pair-success");
  EXPECT_EQ(type(qr, /*connected=*/false), "phone: no companion is connected to send pair-success to");
  EXPECT_EQ(pushes_, 2);
  EXPECT_EQ(type("2@x,y"), "phone: refused the QR code: not a linking QR code: fewer than five comma-separated fields");
  EXPECT_EQ(pushes_, 2);
}

TEST_F(PhoneConsoleTest, CodesAreEnteredAndBadOnesExplained) {
  EXPECT_EQ(type("ABCD2345"), "phone: refused the code: no companion asked for a code");
  EXPECT_EQ(type("ABCD"), "phone: refused the code: \"ABCD\" is not a pairing code");
  EXPECT_EQ(type("   "), phone_console_help());
  EXPECT_EQ(pushes_, 0);
}

TEST_F(PhoneConsoleTest, EnteredCodeConfirmationIsPushed) {
  RuleBook rules;
  phone_.install(rules);
  ClientLogin registration;
  registration.is_registration = true;
  registration.noise_key = companion_.noise_public();
  const auto hello = companion_.companion_hello("h-1", 15551230001, "ABCD2345");
  const auto script = rules.fire(hello);
  ASSERT_TRUE(script);
  for (const auto& step : script->steps()) {
    if (const auto* reply = std::get_if<step::Reply>(&step)) (void)reply->build(ReplyContext{&hello, &registration, 1});
  }
  EXPECT_EQ(type("abcd2345"), "phone: sent the code confirmation (primary_hello)");
  EXPECT_EQ(pushes_, 1);
}

}  // namespace
}  // namespace testkit::localservice
