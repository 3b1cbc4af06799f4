// debug_quote.h - the quoted, escaped form of a text in the debug strings of
// the codec's errors: "a\"b\n" with control characters as \u{1f}.
#ifndef FERRULE_FERROBASE_BINARY_SRC_DETAIL_DEBUG_QUOTE_H
#define FERRULE_FERROBASE_BINARY_SRC_DETAIL_DEBUG_QUOTE_H

#include <string>
#include <string_view>

namespace ferrule::ferrobase::binary::detail {

/// Appends `text` to `out` in double quotes, escaping quotes, backslashes,
/// \n, \r, \t, \0 and other control characters.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace ferrule::ferrobase::binary::detail

#endif  // FERRULE_FERROBASE_BINARY_SRC_DETAIL_DEBUG_QUOTE_H
