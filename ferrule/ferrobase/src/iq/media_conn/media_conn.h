// media_conn.h - the media connection: the request for the media hosts and
// their authorisation, and the reader of the server's answer.
//
// The answer's "auth" token authorises uploads and downloads: it is a
// secret, so MediaConn has no text or debug form and must not be logged.
#ifndef FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_CONN_H
#define FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_CONN_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/media_conn/media_conn_error.h"
#include "ferrule/ferrobase/src/iq/media_conn/media_host.h"

namespace ferrule::ferrobase::iq::media_conn {

/// Most hosts kept from one answer; later ones are ignored.
inline constexpr std::size_t kMaxHosts = 64;

/// The parsed answer.
struct MediaConn {
  /// The authorisation token for the media hosts (secret).
  std::string auth;
  /// The record's time-to-live in seconds as sent; 0 when absent or unreadable.
  std::uint64_t ttl = 0;
  /// The token's time-to-live as sent.
  std::optional<std::uint64_t> auth_ttl;
  std::optional<std::uint64_t> max_buckets;
  /// Primary hosts first, then the others, each group in document order.
  std::vector<MediaHost> hosts;

  friend bool operator==(const MediaConn&, const MediaConn&) = default;
};

/// The request: a "set" in namespace "w:m" to the server whose content is
/// one empty <media_conn/>.
[[nodiscard]] InfoQuery build_request();

/// Reads the first <media_conn> child of `response`. Fails only when there
/// is none (MissingNode) or it has no "auth" (MissingAuth); unreadable
/// numbers count as absent and hosts the host reader refuses are skipped.
/// At most kMaxHosts hosts are read.
[[nodiscard]] std::expected<MediaConn, MediaConnError> parse_response(const binary::NodeRef& response);
[[nodiscard]] std::expected<MediaConn, MediaConnError> parse_response(const binary::Node& response);

}  // namespace ferrule::ferrobase::iq::media_conn

#endif  // FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_CONN_H
