#include "ferrule/ferrobase/binary/src/stanza_value.h"

namespace ferrule::ferrobase::binary::stanza_value {
namespace {

const AttrValueRef* find(std::span<const AttrRef> attrs, std::string_view key) {
  for (const auto& attr : attrs) {
    if (attr.key.view() == key) return &attr.value;
  }
  return nullptr;
}

}  // namespace

bool upgradable_to_video(std::span<const AttrRef> attrs) {
  const auto* value = find(attrs, "av-upgradable");
  return value != nullptr && is_one(value->to_cow_str().view());
}

std::optional<std::uint8_t> device_orientation(std::span<const AttrRef> attrs) {
  const auto* value = find(attrs, "device_orientation");
  if (value == nullptr) return std::nullopt;
  const auto text = value->to_cow_str();
  std::string_view digits = text.view();
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(number);
}

std::optional<std::uint8_t> video_orientation(const std::optional<NodeContentRef>& content) {
  if (!content) return std::nullopt;
  const auto* children = std::get_if<std::vector<NodeRef>>(&*content);
  if (children == nullptr) return std::nullopt;
  for (const auto& child : *children) {
    if (child.tag.view() == "video") return device_orientation(child.attrs);
  }
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::binary::stanza_value
