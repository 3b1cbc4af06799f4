// node_lookup.h - finding a child of an owned node by its tag (the owned
// counterpart of NodeRef::child_by_tag).
#ifndef FERRULE_FERROBASE_BINARY_SRC_NODE_LOOKUP_H
#define FERRULE_FERROBASE_BINARY_SRC_NODE_LOOKUP_H

#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary {

/// The first child of `node` tagged `tag`; null when there is none or the
/// content is not a child list.
[[nodiscard]] inline const Node* child_by_tag(const Node& node, std::string_view tag) noexcept {
  const auto* children = node.children();
  if (children == nullptr) return nullptr;
  for (const auto& child : *children) {
    if (child.tag.view() == tag) return &child;
  }
  return nullptr;
}

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_NODE_LOOKUP_H
