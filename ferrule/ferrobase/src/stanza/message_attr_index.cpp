// message_attr_index.cpp - the one-pass attribute index of a message stanza.
#include "ferrule/ferrobase/src/stanza/message_attr_index.h"

namespace ferrule::ferrobase::stanza {

MessageAttrIndex MessageAttrIndex::of(std::span<const std::string_view> names) noexcept {
  MessageAttrIndex index;
  for (std::size_t position = 0; position < names.size(); ++position) index.offer(names[position], position);
  return index;
}

void MessageAttrIndex::offer(std::string_view name, std::size_t position) noexcept {
  // A position the slot type cannot hold is treated as absent rather than
  // truncated into another attribute's position.
  if (position >= kEmpty) return;
  const auto attr = find_text<MessageAttr>(name);
  if (!attr) return;
  auto& slot = slots_[ordinal(*attr)];
  if (slot != kEmpty) return;
  slot = static_cast<std::uint32_t>(position);
}

std::optional<std::size_t> MessageAttrIndex::position(MessageAttr attr) const noexcept {
  const auto slot = slots_[ordinal(attr)];
  if (slot == kEmpty) return std::nullopt;
  return slot;
}

}  // namespace ferrule::ferrobase::stanza
