// media_conn.cpp - the media connection request and its answer.
#include "ferrule/ferrobase/src/iq/media_conn/media_conn.h"

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/alloc_guard.h"

namespace ferrule::ferrobase::iq::media_conn {
namespace {

std::expected<MediaConn, MediaConnError> parse(const binary::NodeRef& response) {
  const auto* media_conn = response.child_by_tag("media_conn");
  if (media_conn == nullptr) return std::unexpected(MediaConnError::Kind::MissingNode);
  const auto auth = media_conn->attr_text("auth");
  if (!auth) return std::unexpected(MediaConnError::Kind::MissingAuth);
  MediaConn out;
  out.auth = auth->str();
  // Unreadable numbers are recorded by the reader and dropped: they count
  // as absent.
  binary::AttrParser attrs(*media_conn);
  out.ttl = attrs.optional_u64("ttl").value_or(0);
  out.auth_ttl = attrs.optional_u64("auth_ttl");
  out.max_buckets = attrs.optional_u64("max_buckets");
  if (const auto* children = media_conn->children()) {
    auto hosts = host_entries(*children, "host");
    while (out.hosts.size() < kMaxHosts) {
      auto host = hosts.next();
      if (!host) break;
      out.hosts.push_back(std::move(*host));
    }
  }
  std::ranges::stable_partition(out.hosts, &MediaHost::is_primary);
  return out;
}

}  // namespace

InfoQuery build_request() {
  return new_set("w:m", server_jid(), std::vector<Node>{binary::NodeBuilder("media_conn").build()});
}

std::expected<MediaConn, MediaConnError> parse_response(const binary::NodeRef& response) {
  // An allocation failure on an answer is reported as the answer missing.
  return support::guard_allocation([&] { return parse(response); },
                                   [] { return MediaConnError(MediaConnError::Kind::MissingNode); });
}

std::expected<MediaConn, MediaConnError> parse_response(const binary::Node& response) {
  return support::guard_allocation([&] { return parse(response.as_ref()); },
                                   [] { return MediaConnError(MediaConnError::Kind::MissingNode); });
}

}  // namespace ferrule::ferrobase::iq::media_conn
