// shared_refresh_failure.h - the shareable form of a failed IQ request, so
// that one failed media-connection refresh can be reported to every caller
// that waited on it.
//
//   const auto shared = SharedRefreshFailure::from_error(error);   // once
//   return std::unexpected(shared.to_error());                     // per caller
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_SHARED_REFRESH_FAILURE_H
#define FERRULE_SRC_CLIENT_REGISTRIES_SHARED_REFRESH_FAILURE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/src/request/iq_error.h"

namespace ferrule::client::registries {

class SharedRefreshFailure {
 public:
  enum class Kind : std::uint8_t { Timeout = 0, Transient = 1, Server = 2, Other = 3 };

  /// A time-out (or an unclassified error wrapping one): Timeout; an error
  /// that only says the connection is gone: Transient; a server error: a
  /// copy of it; anything else: its display text.
  [[nodiscard]] static SharedRefreshFailure from_error(const ferrule::request::IqError& error);
  /// Timeout: the time-out error; Transient: not connected; Server: the
  /// copied server error; Other: a parse error "media_conn refresh failed
  /// on a shared attempt: {}" with the kept text.
  [[nodiscard]] ferrule::request::IqError to_error() const;

  [[nodiscard]] Kind kind() const noexcept { return kind_; }

 private:
  SharedRefreshFailure() = default;

  Kind kind_ = Kind::Other;
  std::optional<ferrule::request::ServerErrorCode> server_;
  std::shared_ptr<const ferrule::ferrobase::binary::Node> response_;
  std::string text_;
};

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_SHARED_REFRESH_FAILURE_H
