#include "ferrule/ferrobase/src/stanza/attr_text.h"

#include "ferrule/ferrobase/support/utf8.h"

namespace ferrule::ferrobase::stanza {

std::optional<std::string> attr_text(std::span<const binary::AttrRef> attrs, std::string_view key) {
  for (const auto& attr : attrs) {
    if (attr.key.view() != key) continue;
    const binary::TextRef* text = attr.value.string();
    if (text == nullptr || !support::is_valid_utf8(text->view())) continue;
    return text->str();
  }
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::stanza
