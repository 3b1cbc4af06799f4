#include "ferrule/ferrobase/src/stanza/slot_attrs.h"

#include <string>

#include "ferrule/ferrobase/binary/src/attr_parser.h"

namespace ferrule::ferrobase::stanza {

SlotAttrs::SlotAttrs(std::span<const binary::AttrRef> attrs) : attrs_(attrs) {
  for (std::size_t i = 0; i < attrs_.size(); ++i) index_.offer(attrs_[i].key.view(), i);
}

const binary::AttrValueRef* SlotAttrs::value_of(MessageAttr slot) const noexcept {
  const auto position = index_.position(slot);
  return position ? &attrs_[*position].value : nullptr;
}

std::optional<binary::Jid> SlotAttrs::optional_jid(MessageAttr slot) {
  const auto* value = value_of(slot);
  if (value == nullptr) return std::nullopt;
  if (const auto* jid = value->jid()) return jid->to_jid();
  const auto text = value->string()->view();
  auto parsed = binary::Jid::parse(text);
  if (parsed) return std::move(*parsed);
  errors_.push_back(binary::BinaryError::attr_parse("Invalid JID: " + std::string(text)));
  return std::nullopt;
}

std::optional<std::uint64_t> SlotAttrs::optional_u64(MessageAttr slot) {
  const auto* value = value_of(slot);
  if (value == nullptr) return std::nullopt;
  const auto text = value->to_cow_str();
  const auto parsed = binary::parse_decimal_u64(text.view());
  if (parsed) return *parsed;
  errors_.push_back(binary::BinaryError::attr_parse("Failed to parse u64 from '" + std::string(text.view()) +
                                                    "' for key '" + std::string(to_text(slot)) +
                                                    "': " + std::string(binary::int_error_text(parsed.error()))));
  return std::nullopt;
}

binary::BinaryResult<binary::Jid> SlotAttrs::required_jid(MessageAttr slot) const {
  const auto* value = value_of(slot);
  if (value == nullptr) return std::unexpected(binary::BinaryError::missing_attr(std::string(to_text(slot))));
  if (const auto* jid = value->jid()) return jid->to_jid();
  auto parsed = binary::Jid::parse(value->string()->view());
  if (!parsed) return std::unexpected(binary::BinaryError::jid(std::move(parsed.error())));
  return std::move(*parsed);
}

}  // namespace ferrule::ferrobase::stanza
