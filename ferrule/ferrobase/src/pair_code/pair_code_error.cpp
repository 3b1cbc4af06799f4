#include "ferrule/ferrobase/src/pair_code/pair_code_error.h"

#include <array>
#include <cassert>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/duration_debug.h"

namespace ferrule::ferrobase::pair_code {

namespace {

struct Row {
  std::string_view name;
  std::string_view text;  ///< empty where the text has fields
};

constexpr std::array<Row, 16> kRows = {{
    {"PhoneNumberRequired", "phone number is required"},
    {"PhoneNumberTooShort", "phone number is too short (must be at least 7 digits)"},
    {"PhoneNumberNotInternational", "phone number must not start with 0 (use international format)"},
    {"InvalidCustomCode", "invalid custom code: must be 8 characters from Crockford Base32 alphabet"},
    {"CodeAlreadyOutstanding", ""},
    {"InvalidWrappedData", ""},
    {"InvalidPrimaryEphemeralKey", "primary device sent an invalid ephemeral public key"},
    {"InvalidPrimaryIdentityKey", "primary device sent an invalid identity public key"},
    {"EphemeralKeyAgreement", "ephemeral key agreement failed"},
    {"IdentityKeyAgreement", "identity key agreement failed"},
    {"AdvSecretKeyDerivation", "HKDF expand failed for adv_secret"},
    {"BundleKeyDerivation", "HKDF expand failed for bundle encryption key"},
    {"BundleAead", "AES-GCM encryption of key bundle failed"},
    {"NotWaiting", "not in waiting state for pair code notification"},
    {"MissingPairingRef", "server response missing pairing ref"},
    {"Cancelled", "the pair-code flow was cancelled while it was being requested"},
}};
static_assert(kRows.size() == static_cast<std::size_t>(PairCodeError::Kind::Cancelled) + 1);

const Row& row(PairCodeError::Kind kind) {
  return kRows.at(static_cast<std::size_t>(kind));
}

}  // namespace

bool holds_key_error(PairCodeError::Kind kind) {
  using Kind = PairCodeError::Kind;
  return kind == Kind::InvalidPrimaryEphemeralKey || kind == Kind::InvalidPrimaryIdentityKey ||
         kind == Kind::EphemeralKeyAgreement || kind == Kind::IdentityKeyAgreement;
}

PairCodeError PairCodeError::of(Kind kind) {
  assert(!row(kind).text.empty() && !holds_key_error(kind) && kind != Kind::BundleAead &&
         "a variant with fields has its own factory");
  return PairCodeError(kind);
}

PairCodeError PairCodeError::code_already_outstanding(std::chrono::nanoseconds remaining) {
  PairCodeError error(Kind::CodeAlreadyOutstanding);
  error.remaining_ = remaining;
  return error;
}

PairCodeError PairCodeError::invalid_wrapped_data(std::size_t expected, std::size_t got) {
  PairCodeError error(Kind::InvalidWrappedData);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

PairCodeError PairCodeError::key(Kind kind, libsignal::core::CurveKeyError key_error) {
  assert(holds_key_error(kind) && "only the four key variants hold a key error");
  PairCodeError error(kind);
  error.key_error_ = support::box_error(std::move(key_error));
  return error;
}

PairCodeError PairCodeError::bundle_aead(libsignal::core::CryptoFailure failure) {
  PairCodeError error(Kind::BundleAead);
  error.failure_ = failure;
  return error;
}

const libsignal::core::CurveKeyError* PairCodeError::key_error() const {
  return support::error_as<libsignal::core::CurveKeyError>(key_error_.get());
}

std::string PairCodeError::message() const {
  switch (kind_) {
    case Kind::CodeAlreadyOutstanding:
      return "a pair code is already outstanding (" + support::debug_duration(remaining_) +
             " left of its validity window)";
    case Kind::InvalidWrappedData:
      return "invalid wrapped data: expected " + std::to_string(expected_) + " bytes, got " +
             std::to_string(got_);
    default:
      return std::string(row(kind_).text);
  }
}

std::string PairCodeError::debug(bool pretty) const {
  const std::string_view name = row(kind_).name;
  switch (kind_) {
    case Kind::CodeAlreadyOutstanding:
      return support::DebugStruct(name, pretty)
          .field("remaining", support::debug_duration(remaining_))
          .finish();
    case Kind::InvalidWrappedData:
      return support::DebugStruct(name, pretty)
          .field("expected", support::debug_number(expected_))
          .field("got", support::debug_number(got_))
          .finish();
    case Kind::BundleAead:
      return support::DebugTuple(name, pretty).field(failure_.debug()).finish();
    default:
      if (key_error_)
        return support::DebugTuple(name, pretty).field(key_error_->debug_string(pretty)).finish();
      return std::string(name);
  }
}

const support::ErrorObject* PairCodeError::cause() const {
  if (kind_ == Kind::BundleAead) return &failure_.as_error();
  return key_error_.get();
}

}  // namespace ferrule::ferrobase::pair_code
