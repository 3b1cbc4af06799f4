// stream_error_record.h - what the stream-error and login-failure handlers
// note about the connection attempt that is ending, for the run loop to hand
// back when it stops.
//
//   client->set_last_stream_error({.kind = StreamErrorRecord::kStreamError, .code = 503});
#ifndef FERRULE_SRC_CLIENT_STREAM_ERROR_RECORD_H
#define FERRULE_SRC_CLIENT_STREAM_ERROR_RECORD_H

#include <cstdint>

namespace ferrule::client {

/// {kind, code}: kinds 0 to 14 are connect-failure reasons (the code is the
/// failure's raw reason code), kStreamError a stream error with its numeric
/// code, kSessionReplaced a replaced or removed session.
struct StreamErrorRecord {
  /// The last kind that is a connect-failure reason.
  static constexpr std::uint32_t kLastConnectFailure = 14;
  static constexpr std::uint32_t kStreamError = 15;
  static constexpr std::uint32_t kSessionReplaced = 17;

  std::uint32_t kind = 0;
  std::uint32_t code = 0;

  friend bool operator==(const StreamErrorRecord&, const StreamErrorRecord&) = default;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_STREAM_ERROR_RECORD_H
