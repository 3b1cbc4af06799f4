#include "ferrule/ferrobase/src/pair_code/pair_crypto_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::pair_code {

PairCryptoError::PairCryptoError(Kind kind, support::BoxedError source) : kind_(kind), source_(std::move(source)) {
  if (!source_) source_ = support::make_text_error("unknown");
}

PairCryptoError::PairCryptoError(Kind kind, std::string source_text)
    : kind_(kind), source_(support::make_text_error(std::move(source_text))) {}

std::string_view PairCryptoError::code() const noexcept {
  switch (kind_) {
    case Kind::InternalError:
      return "internal-error";
    case Kind::HmacMismatch:
      return "hmac-mismatch";
    case Kind::SignatureMismatch:
      return "signature-mismatch";
    case Kind::InvalidKey:
      return "invalid-key";
  }
  return "internal-error";
}

std::uint16_t PairCryptoError::status() const noexcept {
  return kind_ == Kind::InternalError ? 500 : 401;
}

std::string PairCryptoError::message() const {
  return "pairing crypto failed with code " + std::to_string(status()) + ": " + std::string(code()) +
         " (source: " + source_->to_string() + ")";
}

std::string PairCryptoError::debug(bool pretty) const {
  return support::DebugStruct("PairCryptoError", pretty)
      .field("code", support::debug_quoted(code()))
      .field("status", std::to_string(status()))
      .field("source", source_->debug_string(pretty))
      .finish();
}

}  // namespace ferrule::ferrobase::pair_code
