// node_printer.h - readable failure output for nodes in tests.
#ifndef FERRULE_FERROBASE_BINARY_TESTS_NODE_PRINTER_H
#define FERRULE_FERROBASE_BINARY_TESTS_NODE_PRINTER_H

#include <ostream>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary {

inline void PrintTo(const Node& node, std::ostream* out) {
  *out << '<' << node.tag.view();
  for (const auto& attr : node.attrs) {
    *out << ' ' << attr.key.view() << '=' << (attr.value.is_jid() ? "jid:" : "") << '"' << attr.value.to_string() << '"';
  }
  if (!node.content) {
    *out << "/>";
    return;
  }
  *out << '>';
  if (const auto* bytes = std::get_if<Bytes>(&*node.content)) {
    *out << "[" << bytes->size() << " bytes]";
  } else if (const auto* text = std::get_if<CompactText>(&*node.content)) {
    *out << text->view();
  } else {
    for (const auto& child : std::get<std::vector<Node>>(*node.content)) PrintTo(child, out);
  }
  *out << "</" << node.tag.view() << '>';
}

inline void PrintTo(const NodeRef& node, std::ostream* out) { PrintTo(node.to_owned(), out); }

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_TESTS_NODE_PRINTER_H
