// node_debug.h - the debug forms of stanza nodes, their attributes and
// content, and of JIDs, for log lines and error texts:
//
//   Node { tag: "iq", attrs: Attrs([("type", String("result"))]), content: None }
//   Jid(Jid { user: "15551234", server: Pn, agent: 0, device: 0, integrator: 0 })
//
// They follow the general rules of support/debug_format.h. Borrowed values
// (NodeRef, AttrValueRef, JidRef) print like their owned forms, under their
// own type names where the type name is part of the form (NodeRef, JidRef).
#ifndef FERRULE_FERROBASE_BINARY_SRC_NODE_DEBUG_H
#define FERRULE_FERROBASE_BINARY_SRC_NODE_DEBUG_H

#include <span>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary {

/// The server's variant name: Pn, Lid, Group, ...; a code that names no
/// server prints as JidServer(<code>).
[[nodiscard]] std::string debug_string(JidServer server);
/// Jid { user: "..", server: Pn, agent: 0, device: 0, integrator: 0 }.
[[nodiscard]] std::string debug_string(const Jid& jid, bool pretty = false);
/// JidRef { user: "..", server: .., agent: .., device: .., integrator: .. }.
[[nodiscard]] std::string debug_string(const JidRef& jid, bool pretty = false);

/// String("text") or Jid(Jid { .. }).
[[nodiscard]] std::string debug_string(const AttrValue& value, bool pretty = false);
/// String("text") or Jid(JidRef { .. }).
[[nodiscard]] std::string debug_string(const AttrValueRef& value, bool pretty = false);

/// Attrs([("key", String("value")), ..]); the same whether the pairs are
/// inline or on the heap.
[[nodiscard]] std::string debug_string(const Attrs& attrs, bool pretty = false);
/// A decoded node's attributes in the same form.
[[nodiscard]] std::string debug_string(std::span<const AttrRef> attrs, bool pretty = false);

/// Bytes([1, 2]), String("text") or Nodes([Node { .. }, ..]).
[[nodiscard]] std::string debug_string(const NodeContent& content, bool pretty = false);
/// Bytes([1, 2]), String("text") or Nodes([NodeRef { .. }, ..]).
[[nodiscard]] std::string debug_string(const NodeContentRef& content, bool pretty = false);

/// Node { tag: "..", attrs: Attrs([..]), content: None | Some(..) }.
[[nodiscard]] std::string debug_string(const Node& node, bool pretty = false);
/// NodeRef { tag: "..", attrs: Attrs([..]), content: None | Some(..) }.
[[nodiscard]] std::string debug_string(const NodeRef& node, bool pretty = false);

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_NODE_DEBUG_H
