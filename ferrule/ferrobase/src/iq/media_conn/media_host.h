// media_host.h - one media host of a media connection answer.
#ifndef FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_HOST_H
#define FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_HOST_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/media_conn/media_conn_error.h"

namespace ferrule::ferrobase::iq::media_conn {

/// Most media kinds read from one <upload> or <download> element.
inline constexpr std::size_t kMaxHostMediaKinds = 32;

/// "primary" (also when the attribute is absent), "fallback", or any other
/// text kept in MediaHost::other_type.
enum class MediaHostType : std::uint8_t { Primary, Fallback, Other };

struct MediaHost {
  std::string hostname;
  MediaHostType type = MediaHostType::Primary;
  /// The type text when `type` is Other.
  std::string other_type;
  std::optional<std::string> fallback_hostname;
  std::optional<std::string> ip4;
  std::optional<std::string> ip6;
  std::optional<std::string> fallback_ip4;
  std::optional<std::string> fallback_ip6;
  /// The tags of the children of <upload> and <download> (the media kinds the
  /// host takes), at most kMaxHostMediaKinds each; empty when absent.
  std::vector<std::string> upload;
  std::vector<std::string> download;
  std::optional<std::string> download_buckets;

  [[nodiscard]] bool is_primary() const noexcept { return type == MediaHostType::Primary; }
  friend bool operator==(const MediaHost&, const MediaHost&) = default;
};

/// Reads one <host>; MissingHostname when it has no "hostname".
[[nodiscard]] std::expected<MediaHost, MediaConnError> parse_host(const binary::NodeRef& host);

/// The hosts among some children, one per call: each child tagged `tag`
/// that parse_host accepts, in order; refused hosts and other children are
/// passed over. Borrows the children.
class HostEntries {
 public:
  HostEntries(std::span<const binary::NodeRef> children, std::string_view tag) noexcept
      : children_(children), tag_(tag) {}
  /// The next accepted host, or none at the end.
  [[nodiscard]] std::optional<MediaHost> next();

 private:
  std::span<const binary::NodeRef> children_;
  std::string_view tag_;
  std::size_t position_ = 0;
};

/// HostEntries over `children` for `tag` ("host" in a media connection).
[[nodiscard]] inline HostEntries host_entries(std::span<const binary::NodeRef> children, std::string_view tag) {
  return HostEntries(children, tag);
}

}  // namespace ferrule::ferrobase::iq::media_conn

#endif  // FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_HOST_H
