#include "ferrule/ferrobase/libsignal/core/crypto_failure.h"

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::libsignal::core {

std::string_view message(CryptoFailure failure) noexcept {
  switch (failure) {
    case CryptoFailure::BadInput: return "bad key/iv/nonce size or malformed input";
    case CryptoFailure::AuthFailed: return "authentication tag verification failed";
    case CryptoFailure::BackendFailed: return "provider backend reported failure";
  }
  return "provider backend reported failure";
}

std::string_view debug_name(CryptoFailure failure) noexcept {
  switch (failure) {
    case CryptoFailure::BadInput: return "BadInput";
    case CryptoFailure::AuthFailed: return "AuthFailed";
    case CryptoFailure::BackendFailed: return "BackendFailed";
  }
  return "BackendFailed";
}

std::string CryptoFailure::message() const { return std::string(core::message(*this)); }

std::string CryptoFailure::debug() const { return std::string(debug_name(*this)); }

const ferrule::ferrobase::support::ErrorObject& CryptoFailure::as_error() const noexcept {
  using Link = ferrule::ferrobase::support::ErrorValue<CryptoFailure>;
  static const Link kLinks[] = {Link(CryptoFailure::BadInput), Link(CryptoFailure::AuthFailed),
                                Link(CryptoFailure::BackendFailed)};
  switch (kind_) {
    case BadInput: return kLinks[0];
    case AuthFailed: return kLinks[1];
    case BackendFailed: return kLinks[2];
  }
  return kLinks[2];
}

}  // namespace ferrule::ferrobase::libsignal::core
