#include "ferrule/src/pair_code/pair_code_request_error.h"

#include <gtest/gtest.h>

namespace ferrule::pair_code {
namespace {

using ferrobase::pair_code::PairCodeError;
using request::IqError;

TEST(PairCodeRequestError, RequestFailedIsTheIqError) {
  const auto error = PairCodeRequestError::request_failed(IqError::timeout());
  EXPECT_EQ(error.message(), "IQ request timed out");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->to_string(), "IQ request timed out");
  const IqError* iq = ferrobase::support::find_in_chain<IqError>(error.cause());
  ASSERT_NE(iq, nullptr);
  EXPECT_EQ(iq->kind(), IqError::Kind::Timeout);
  EXPECT_EQ(error.iq_error(), iq);
  EXPECT_EQ(error.pair_code_error(), nullptr);
  EXPECT_EQ(error.debug(), "RequestFailed(Timeout)");
}

TEST(PairCodeRequestError, PairCodeIsThePairingError) {
  const auto error =
      PairCodeRequestError::pair_code(PairCodeError::of(PairCodeError::Kind::PhoneNumberTooShort));
  EXPECT_EQ(error.message(), "phone number is too short (must be at least 7 digits)");
  ASSERT_NE(error.pair_code_error(), nullptr);
  EXPECT_EQ(error.pair_code_error()->kind(), PairCodeError::Kind::PhoneNumberTooShort);
  EXPECT_EQ(error.iq_error(), nullptr);
  EXPECT_EQ(error.debug(), "PairCode(PhoneNumberTooShort)");
}

TEST(PairCodeRequestError, ServerErrorFoundThroughAGeneralError) {
  const auto general = ferrobase::support::GeneralError::from(PairCodeRequestError::request_failed(
      IqError::server_error(request::ServerErrorCode{429, "rate-overlimit", std::nullopt, 60}, nullptr)));
  const IqError* iq = general.find<IqError>();
  ASSERT_NE(iq, nullptr);
  ASSERT_NE(iq->server_error(), nullptr);
  EXPECT_EQ(iq->server_error()->backoff, 60U);
}

}  // namespace
}  // namespace ferrule::pair_code
