// node_text.h - the one-line, XML-like text form of an owned stanza node,
// for tests and dumps:
//
//   <iq id="1-2" type="get" xmlns="w:p"><ping/></iq>
//
// Attributes are written in ascending byte order of their keys; text and
// byte content become "content lines" (text_lines::push, text_to_lines) and
// children their own text form split at line feeds, all joined with nothing
// between them. No line break, indentation or escaping is ever added.
//
// It shows every value as it is (tokens, keys, names), so it is for tests
// and dumps the user asks for, never for log lines: logs show stanzas only
// in their redacted form (ferrule::client::node_io::redacted_stanza).
#ifndef FERRULE_FERROBASE_BINARY_SRC_NODE_TEXT_H
#define FERRULE_FERROBASE_BINARY_SRC_NODE_TEXT_H

#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary {

namespace text_lines {

/// Appends the lines of `text`: with `split`, the text cut at every line
/// feed (a final line feed gives a final empty line); without, one line in
/// which every line feed is written as a backslash and "n".
void push(std::vector<std::string>& out, std::string_view text, bool split);

}  // namespace text_lines

/// Appends the lines of a byte string: text_lines::push of the bytes when
/// they are valid UTF-8 without control characters (U+0000..U+001F, line
/// feed, tab and carriage return included, and U+007F..U+009F); otherwise
/// the one line "<!-- {count} bytes -->".
void text_to_lines(std::vector<std::string>& out, ByteView bytes, bool split);

/// Appends the text form of `node` to `out`.
void write_node_text(std::string& out, const Node& node);
/// The text form of `node`.
[[nodiscard]] std::string node_text(const Node& node);
/// The text form of `node` split at every line feed (one line when it holds
/// none).
[[nodiscard]] std::vector<std::string> node_lines(const Node& node);
/// The content part of the text form: text or byte content through the
/// line splitters with `split`, children as their node lines, in order; no
/// content gives no lines.
[[nodiscard]] std::vector<std::string> node_content_lines(const Node& node, bool split);

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_NODE_TEXT_H
