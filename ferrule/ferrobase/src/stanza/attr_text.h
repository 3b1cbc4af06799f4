// attr_text.h - the owned text of a named attribute of a decoded node.
#ifndef FERRULE_FERROBASE_SRC_STANZA_ATTR_TEXT_H
#define FERRULE_FERROBASE_SRC_STANZA_ATTR_TEXT_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::stanza {

/// A copy of the value of the first attribute named exactly `key` whose
/// value is text and valid UTF-8. Pairs with that key holding a JID or
/// invalid UTF-8 are skipped; none when no pair qualifies.
[[nodiscard]] std::optional<std::string> attr_text(std::span<const binary::AttrRef> attrs, std::string_view key);

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_ATTR_TEXT_H
