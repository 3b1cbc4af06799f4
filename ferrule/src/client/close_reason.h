// close_reason.h - why a live connection ended, as the connection driver
// reports it to the run loop.
//
//   const CloseReason reason = ServerClose{.code = 1000, .reason = "bye"};
//   log->info("connection ended: {}", to_string(reason));   // "server close frame (code 1000: bye)"
#ifndef FERRULE_SRC_CLIENT_CLOSE_REASON_H
#define FERRULE_SRC_CLIENT_CLOSE_REASON_H

#include "ferrule/ferrobase/src/transport/transport.h"

namespace ferrule::client {

/// ServerClose {code, reason}, StreamEnded, ReadError {text} or Unknown: the
/// transport's own record of how its read side ended, so the reason read
/// from the transport reaches the run loop unchanged.
using CloseReason = ferrule::ferrobase::transport::DisconnectReason;
using ferrule::ferrobase::transport::ReadError;
using ferrule::ferrobase::transport::ServerClose;
using ferrule::ferrobase::transport::StreamEnded;
using UnknownClose = ferrule::ferrobase::transport::UnknownReason;
using ferrule::ferrobase::transport::to_string;

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CLOSE_REASON_H
