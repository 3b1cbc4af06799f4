#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"

#include <string>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::groups {

GroupResult<std::optional<std::uint64_t>> read_strict_decimal(const binary::NodeRef& node, std::string_view name) {
  const auto text = node.attr_text(name);
  if (!text) return std::optional<std::uint64_t>{};
  const auto value = parse_decimal_u64(text->view());
  if (!value) {
    return std::unexpected(GroupStanzaError::text("invalid '" + std::string(name) + "' attribute '" + text->str() +
                                                  "': " + std::string(binary::int_error_text(value.error()))));
  }
  return std::optional<std::uint64_t>(*value);
}

GroupResult<std::optional<std::uint64_t>> read_bounded_decimal(const binary::NodeRef& node, std::string_view name,
                                                               std::uint64_t limit) {
  ORVO_TRY(value, read_strict_decimal(node, name));
  if (value && *value > limit) {
    return std::unexpected(GroupStanzaError::text("'" + std::string(name) + "' attribute exceeds " +
                                                  std::to_string(limit) + ": " + std::to_string(*value)));
  }
  return value;
}

std::optional<std::uint64_t> read_lenient_decimal(const binary::NodeRef& node, std::string_view name) {
  const auto text = node.attr_text(name);
  if (!text) return std::nullopt;
  const auto value = parse_decimal_u64(text->view());
  return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}

}  // namespace ferrule::ferrobase::iq::groups
