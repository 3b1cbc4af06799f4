// props.cpp - the A/B properties request and the streaming answer reader.
#include "ferrule/ferrobase/src/iq/props/props.h"

#include <string_view>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/stream.h"

namespace ferrule::ferrobase::iq::props {
namespace {

using binary::AttrRef;

/// The first attribute `key` among `attrs`, as text (a JID formatted).
std::optional<binary::TextRef> find_attr(const std::vector<AttrRef>& attrs, std::string_view key) {
  for (const auto& attr : attrs) {
    if (attr.key.view() == key) return attr.value.to_cow_str();
  }
  return std::nullopt;
}

std::optional<std::string> copy_attr(const std::vector<AttrRef>& attrs, std::string_view key) {
  auto text = find_attr(attrs, key);
  if (!text) return std::nullopt;
  return text->str();
}

std::optional<std::uint32_t> u32_attr(const std::vector<AttrRef>& attrs, std::string_view key) {
  const auto text = find_attr(attrs, key);
  if (!text) return std::nullopt;
  return read_u32_text(text->view());
}

std::unexpected<PropsError> codec_failure(binary::BinaryError error) {
  return std::unexpected(PropsError::binary(std::move(error)));
}

}  // namespace

std::string PropsError::message() const {
  if (const auto* text = std::get_if<std::string>(&payload_)) return *text;
  return std::get<binary::BinaryError>(payload_).message();
}

InfoQuery build_props_iq(const PropsRequest& request) {
  auto props = binary::NodeBuilder("props").attr("protocol", "1");
  if (request.hash) props = std::move(props).attr("hash", *request.hash);
  if (request.refresh_id) props = std::move(props).attr_u64("refresh_id", *request.refresh_id);
  return new_get("abt", server_jid(), std::vector<Node>{std::move(props).build()});
}

std::optional<std::uint32_t> read_u32_text(std::string_view text) noexcept {
  const auto value = binary::parse_decimal_u64(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::expected<PropsResponse, PropsError> parse_props_stream(
    binary::NodeStream& stream, const std::optional<std::unordered_set<std::uint32_t>>& filter) {
  PropsResponse out;
  // The root's children up to <props>; others are skipped whole.
  while (true) {
    auto child = stream.next();
    if (!child) return codec_failure(std::move(child.error()));
    if (!*child) return std::unexpected(PropsError::text("<props> child not found"));
    if ((*child)->tag.view() == "props") {
      const auto& attrs = (*child)->attrs;
      out.ab_key = copy_attr(attrs, "ab_key");
      out.hash = copy_attr(attrs, "hash");
      out.refresh = u32_attr(attrs, "refresh");
      out.refresh_id = u32_attr(attrs, "refresh_id");
      const auto delta = find_attr(attrs, "delta_update");
      out.delta_update = delta && delta->view() == "true";
      break;
    }
    if (auto left = stream.leave(); !left) return codec_failure(std::move(left.error()));
  }

  while (true) {
    auto child = stream.next();
    if (!child) return codec_failure(std::move(child.error()));
    if (!*child) break;
    if ((*child)->tag.view() == "prop") {
      const auto& attrs = (*child)->attrs;
      const auto code = u32_attr(attrs, "config_code");
      const bool wanted = code && *code != 0 && (!filter || filter->contains(*code));
      if (wanted) {
        if (auto value = copy_attr(attrs, "config_value")) {
          if (out.props.size() == kMaxProps) {
            return std::unexpected(
                PropsError::text("more than " + std::to_string(kMaxProps) + " <prop> entries"));
          }
          out.props.push_back(PropEntry{.config_code = *code, .config_value = std::move(*value)});
        }
      }
    }
    if (auto left = stream.leave(); !left) return codec_failure(std::move(left.error()));
  }
  // Close <props> itself.
  if (auto left = stream.leave(); !left) return codec_failure(std::move(left.error()));
  return out;
}

}  // namespace ferrule::ferrobase::iq::props
