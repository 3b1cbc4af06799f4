// media_host.cpp - reading one <host> of a media connection answer.
#include "ferrule/ferrobase/src/iq/media_conn/media_host.h"

#include <utility>

namespace ferrule::ferrobase::iq::media_conn {
namespace {

std::optional<std::string> text_of(const binary::NodeRef& node, std::string_view key) {
  auto text = node.attr_text(key);
  if (!text) return std::nullopt;
  return text->str();
}

std::vector<std::string> media_kinds(const binary::NodeRef& host, std::string_view tag) {
  std::vector<std::string> kinds;
  const auto* element = host.child_by_tag(tag);
  if (element == nullptr || element->children() == nullptr) return kinds;
  for (const auto& kind : *element->children()) {
    if (kinds.size() >= kMaxHostMediaKinds) break;
    kinds.push_back(kind.tag.str());
  }
  return kinds;
}

}  // namespace

std::expected<MediaHost, MediaConnError> parse_host(const binary::NodeRef& host) {
  auto hostname = text_of(host, "hostname");
  if (!hostname) return std::unexpected(MediaConnError::Kind::MissingHostname);
  MediaHost out;
  out.hostname = std::move(*hostname);
  if (auto type = text_of(host, "type")) {
    if (*type == "fallback") {
      out.type = MediaHostType::Fallback;
    } else if (*type != "primary") {
      out.type = MediaHostType::Other;
      out.other_type = std::move(*type);
    }
  }
  out.fallback_hostname = text_of(host, "fallback_hostname");
  out.ip4 = text_of(host, "ip4");
  out.ip6 = text_of(host, "ip6");
  out.fallback_ip4 = text_of(host, "fallback_ip4");
  out.fallback_ip6 = text_of(host, "fallback_ip6");
  out.upload = media_kinds(host, "upload");
  out.download = media_kinds(host, "download");
  out.download_buckets = text_of(host, "download_buckets");
  return out;
}

std::optional<MediaHost> HostEntries::next() {
  while (position_ < children_.size()) {
    const auto& child = children_[position_++];
    if (child.tag.view() != tag_) continue;
    if (auto host = parse_host(child)) return std::move(*host);
  }
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::iq::media_conn
