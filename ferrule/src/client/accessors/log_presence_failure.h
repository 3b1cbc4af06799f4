// log_presence_failure.h - how a background operation of the client reports
// its failure: quietly while the client is shutting down or the connection
// is already gone, as a warning otherwise.
//
//   if (!sent) accessors::log_presence_failure(*client, "sending presence", sent.error());
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_LOG_PRESENCE_FAILURE_H
#define FERRULE_SRC_CLIENT_ACCESSORS_LOG_PRESENCE_FAILURE_H

#include <string>
#include <string_view>
#include <type_traits>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::accessors {

/// Whether `error` says only that the connection is gone: the IQ error
/// NotConnected or InternalChannelClosed, itself or anywhere in its chain.
template <class E>
[[nodiscard]] bool is_connection_gone(const E& error) {
  using ferrule::request::IqError;
  const IqError* iq = nullptr;
  if constexpr (std::is_same_v<E, IqError>) {
    iq = &error;
  } else if constexpr (requires { error.template find<IqError>(); }) {
    iq = error.template find<IqError>();
  } else {
    iq = ferrule::ferrobase::support::find_in_chain<IqError>(
        ferrule::ferrobase::support::detail::error_cause(error));
  }
  return iq != nullptr &&
         (iq->kind() == IqError::Kind::NotConnected || iq->kind() == IqError::Kind::InternalChannelClosed);
}

/// Logs the failure `text` of `context` (target ferrule::client::accessors):
/// at debug "Skipping {context} during shutdown: {text}" when the client is
/// disconnecting on purpose, no longer running, or `connection_gone`; at
/// warn "Failed {context}: {text}" otherwise.
void log_presence_failure_text(const Client& client, std::string_view context, const std::string& text,
                               bool connection_gone);

/// Logs the failure of a background operation (see log_presence_failure_text).
template <class E>
void log_presence_failure(const Client& client, std::string_view context, const E& error) {
  log_presence_failure_text(client, context, ferrule::ferrobase::support::detail::error_text(error),
                            is_connection_gone(error));
}

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_LOG_PRESENCE_FAILURE_H
