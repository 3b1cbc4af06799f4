#include "ferrule/ferrobase/src/pair_code/pair_code_error.h"

#include <gtest/gtest.h>

#include <set>

namespace ferrule::ferrobase::pair_code {
namespace {

using namespace std::chrono_literals;
using libsignal::core::CryptoFailure;
using libsignal::core::CurveKeyError;
using Kind = PairCodeError::Kind;

TEST(PairCodeError, TextsOfTheVariantsWithoutFields) {
  const struct {
    Kind kind;
    const char* text;
  } cases[] = {
      {Kind::PhoneNumberRequired, "phone number is required"},
      {Kind::PhoneNumberTooShort, "phone number is too short (must be at least 7 digits)"},
      {Kind::PhoneNumberNotInternational, "phone number must not start with 0 (use international format)"},
      {Kind::InvalidCustomCode, "invalid custom code: must be 8 characters from Crockford Base32 alphabet"},
      {Kind::AdvSecretKeyDerivation, "HKDF expand failed for adv_secret"},
      {Kind::BundleKeyDerivation, "HKDF expand failed for bundle encryption key"},
      {Kind::NotWaiting, "not in waiting state for pair code notification"},
      {Kind::MissingPairingRef, "server response missing pairing ref"},
      {Kind::Cancelled, "the pair-code flow was cancelled while it was being requested"},
  };
  for (const auto& c : cases) {
    const PairCodeError error = PairCodeError::of(c.kind);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.cause(), nullptr);
  }
  EXPECT_EQ(PairCodeError::of(Kind::NotWaiting).debug(), "NotWaiting");
  EXPECT_EQ(static_cast<int>(Kind::Cancelled), 15);
  EXPECT_EQ(static_cast<int>(Kind::BundleAead), 12);
}

TEST(PairCodeError, CodeAlreadyOutstandingShowsTheDurationDebugForm) {
  const struct {
    std::chrono::nanoseconds remaining;
    const char* text;
    const char* debug;
  } cases[] = {
      {90s, "a pair code is already outstanding (90s left of its validity window)",
       "CodeAlreadyOutstanding { remaining: 90s }"},
      {42500ms, "a pair code is already outstanding (42.5s left of its validity window)",
       "CodeAlreadyOutstanding { remaining: 42.5s }"},
      {250ms, "a pair code is already outstanding (250ms left of its validity window)",
       "CodeAlreadyOutstanding { remaining: 250ms }"},
  };
  for (const auto& c : cases) {
    const auto error = PairCodeError::code_already_outstanding(c.remaining);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.debug(), c.debug);
    EXPECT_EQ(error.remaining(), c.remaining);
  }
}

TEST(PairCodeError, InvalidWrappedData) {
  EXPECT_EQ(PairCodeError::invalid_wrapped_data(80, 0).message(),
            "invalid wrapped data: expected 80 bytes, got 0");
  EXPECT_EQ(PairCodeError::invalid_wrapped_data(80, 79).message(),
            "invalid wrapped data: expected 80 bytes, got 79");
  EXPECT_EQ(PairCodeError::invalid_wrapped_data(80, 79).debug(),
            "InvalidWrappedData { expected: 80, got: 79 }");
  EXPECT_EQ(PairCodeError::invalid_wrapped_data(80, 79).cause(), nullptr);
}

TEST(PairCodeError, KeyVariantsKeepTheKeyErrorOutOfTheText) {
  const CurveKeyError key = CurveKeyError::bad_key_type(6);
  const struct {
    Kind kind;
    const char* text;
    const char* name;
  } cases[] = {
      {Kind::InvalidPrimaryEphemeralKey, "primary device sent an invalid ephemeral public key",
       "InvalidPrimaryEphemeralKey"},
      {Kind::InvalidPrimaryIdentityKey, "primary device sent an invalid identity public key",
       "InvalidPrimaryIdentityKey"},
      {Kind::EphemeralKeyAgreement, "ephemeral key agreement failed", "EphemeralKeyAgreement"},
      {Kind::IdentityKeyAgreement, "identity key agreement failed", "IdentityKeyAgreement"},
  };
  for (const auto& c : cases) {
    const auto error = PairCodeError::key(c.kind, key);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.message().find(key.message()), std::string::npos);
    ASSERT_NE(error.cause(), nullptr) << c.name;
    EXPECT_EQ(error.cause()->to_string(), key.message());
    ASSERT_NE(error.key_error(), nullptr);
    EXPECT_EQ(error.key_error()->type, 6);
    EXPECT_EQ(error.debug(), std::string(c.name) + "(" + key.debug() + ")");
  }
}

TEST(PairCodeError, BundleAeadReportsItsCryptoFailure) {
  const auto error = PairCodeError::bundle_aead(CryptoFailure::BackendFailed);
  EXPECT_EQ(error.message(), "AES-GCM encryption of key bundle failed");
  EXPECT_EQ(error.debug(), "BundleAead(BackendFailed)");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->to_string(), CryptoFailure(CryptoFailure::BackendFailed).message());
  EXPECT_EQ(error.crypto_failure(), CryptoFailure::BackendFailed);
}

TEST(PairCodeError, FindableThroughAGeneralError) {
  const auto general = support::GeneralError::context(
      "pairing", PairCodeError::key(Kind::IdentityKeyAgreement,
                                    CurveKeyError::agreement_failed(CryptoFailure::BadInput)));
  const auto* pair = general.find<PairCodeError>();
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->kind(), Kind::IdentityKeyAgreement);
  EXPECT_NE(general.find<CurveKeyError>(), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::pair_code
