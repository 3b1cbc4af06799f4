// server_error_class.h - the class of the service's error answer to an IQ
// request, found anywhere in an error's chain of causes, so that callers
// (pairing by code, the bot feature, the account worker) can react to a
// rate limit or a missing feature without reading texts:
//
//   if (classify_server_error(error) == ServerErrorClass::rate_overlimit()) back_off();
//
// The answer is carried by three error types: IqWaitError (IqResponseError)
// and IqError in their server-error case, and the bare ServerErrorCode.
#ifndef FERRULE_SRC_REQUEST_SERVER_ERROR_CLASS_H
#define FERRULE_SRC_REQUEST_SERVER_ERROR_CLASS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/server_error_code.h"

namespace ferrule::request {

/// The class of one server error code.
class ServerErrorClass {
 public:
  /// In declaration order; Other carries any other code.
  enum class Kind : std::uint8_t { BadRequest, Forbidden, RateOverlimit, FeatureNotAvailable, InternalServerError, Other };

  [[nodiscard]] static constexpr ServerErrorClass bad_request() noexcept { return {Kind::BadRequest, 400}; }
  [[nodiscard]] static constexpr ServerErrorClass forbidden() noexcept { return {Kind::Forbidden, 403}; }
  [[nodiscard]] static constexpr ServerErrorClass rate_overlimit() noexcept { return {Kind::RateOverlimit, 429}; }
  [[nodiscard]] static constexpr ServerErrorClass feature_not_available() noexcept {
    return {Kind::FeatureNotAvailable, 452};
  }
  [[nodiscard]] static constexpr ServerErrorClass internal_server_error() noexcept {
    return {Kind::InternalServerError, 500};
  }
  [[nodiscard]] static constexpr ServerErrorClass other(std::uint16_t code) noexcept { return {Kind::Other, code}; }

  [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
  /// The server's code (the class's own code for the named classes).
  [[nodiscard]] constexpr std::uint16_t code() const noexcept { return code_; }
  /// "bad-request", "forbidden", "rate-overlimit", "feature-not-available",
  /// "internal-server-error"; empty for Other.
  [[nodiscard]] std::string_view canonical_text() const noexcept;

  friend constexpr bool operator==(const ServerErrorClass&, const ServerErrorClass&) = default;

 private:
  constexpr ServerErrorClass(Kind kind, std::uint16_t code) noexcept : kind_(kind), code_(code) {}
  Kind kind_;
  std::uint16_t code_;
};

/// The class of `code` with `text`: a named code (400, 403, 429, 452, 500)
/// gives its class when `text` is empty or its canonical text exactly, and
/// none with any other text; any other code gives Other whatever the text.
[[nodiscard]] std::optional<ServerErrorClass> classify_server_error_code(std::uint16_t code, std::string_view text);

/// The first IQ server error in the chain that starts at `error` (the link
/// itself first, then its causes): IqWaitError or IqError in their
/// server-error case, or a ServerErrorCode. Null when the chain holds none.
[[nodiscard]] const ServerErrorCode* find_server_error(const ferrule::ferrobase::support::ErrorObject* error);

/// The class of the first server error in the chain (see above); none when
/// there is no error, no server error in the chain, or a named code
/// arrives with a text that is not its own.
[[nodiscard]] std::optional<ServerErrorClass> classify_server_error(
    const ferrule::ferrobase::support::ErrorObject* error);
[[nodiscard]] std::optional<ServerErrorClass> classify_server_error(
    const ferrule::ferrobase::support::GeneralError& error);

/// Whether the first server error in the chain has code 406 (the server
/// refused a device); false when the chain holds none.
[[nodiscard]] bool error_is_406(const ferrule::ferrobase::support::ErrorObject* error);

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_SERVER_ERROR_CLASS_H
