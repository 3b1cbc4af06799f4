// transient_send_error.h - whether a failed send only says that the
// connection is gone (nothing to report: the teardown speaks for it).
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_TRANSIENT_SEND_ERROR_H
#define FERRULE_SRC_CLIENT_ACCESSORS_TRANSIENT_SEND_ERROR_H

#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client::accessors {

/// True for: the client is not connected; the IQ errors NotConnected,
/// Disconnected and InternalChannelClosed (also inside Unclassified); an
/// encrypted-send failure of kind Transport, ChannelClosed or Poisoned; and
/// any of these inside a client-state error, looked through to the error
/// inside.
[[nodiscard]] bool is_transient(const ferrule::request::ClientError& error);
/// The same rule for an IQ error.
[[nodiscard]] bool is_transient(const ferrule::request::IqError& error);

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_TRANSIENT_SEND_ERROR_H
