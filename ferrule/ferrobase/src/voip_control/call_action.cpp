#include "ferrule/ferrobase/src/voip_control/call_action.h"

#include <limits>

#include "ferrule/ferrobase/src/stanza/call_vocabulary.h"

namespace ferrule::ferrobase::voip_control::call {
namespace {

/// The capability bytes: a version byte 1, a length n of at least 4, then
/// at least n bytes; the capability bit is 0x80 of the sixth byte.
constexpr std::uint8_t kCapabilityFormat = 1;
constexpr std::uint8_t kMinCapabilityLength = 4;
constexpr std::size_t kCapabilityByte = 5;
constexpr std::uint8_t kCapabilityBit = 0x80;

bool capability_bit_set(const binary::Bytes& bytes) noexcept {
  if (bytes.size() < 2 || bytes[0] != kCapabilityFormat) return false;
  const std::size_t announced = bytes[1];
  if (announced < kMinCapabilityLength || bytes.size() - 2 < announced) return false;
  return (bytes[kCapabilityByte] & kCapabilityBit) != 0;
}

}  // namespace

std::optional<std::string> text_attr(const binary::Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  return value->to_string();
}

std::optional<std::uint32_t> parse_u32_text(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

const binary::Node* first_action_child(const std::vector<binary::Node>* children) noexcept {
  if (children == nullptr) return nullptr;
  for (const auto& child : *children) {
    if (stanza::call::action_from_tag(child.tag.view()).has_value()) return &child;
  }
  return nullptr;
}

CapabilityFlag capability_flag(const binary::Node* capability) noexcept {
  if (capability == nullptr) return CapabilityFlag::Absent;
  const auto* ver = capability->attrs.find("ver");
  if (ver == nullptr) return CapabilityFlag::Clear;
  // A JID-valued "ver" is read in its text form (never a number).
  const auto version = ver->is_string() ? parse_u32_text(ver->string()->view()) : std::nullopt;
  if (!version || *version == 0) return CapabilityFlag::Clear;
  const auto* bytes = capability->content ? std::get_if<binary::Bytes>(&*capability->content) : nullptr;
  if (bytes == nullptr) return CapabilityFlag::Clear;
  return capability_bit_set(*bytes) ? CapabilityFlag::Set : CapabilityFlag::Clear;
}

MediaKind media_is_video(std::optional<CallSnapshot> snapshot) noexcept {
  if (!snapshot || !snapshot->media()) return MediaKind::Unknown;
  return *snapshot->media() == "video" ? MediaKind::Video : MediaKind::NotVideo;
}

}  // namespace ferrule::ferrobase::voip_control::call
