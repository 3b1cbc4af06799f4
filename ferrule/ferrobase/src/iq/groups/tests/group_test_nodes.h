// group_test_nodes.h - small builders of answer nodes for the group reader
// tests, and a trip through the codec so a test can read what the decoder
// really hands over.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_TESTS_GROUP_TEST_NODES_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_TESTS_GROUP_TEST_NODES_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::iq::groups::testing {

using binary::AttrValue;
using binary::CompactText;
using binary::Node;
using binary::NodeRef;

using binary::Jid;
using binary::JidServer;

inline Jid group_jid(std::string_view user) { return Jid{.user = CompactText(user), .server = JidServer::Group}; }
inline Jid pn_jid(std::string_view user) { return Jid{.user = CompactText(user), .server = JidServer::Pn}; }
inline Jid lid_jid(std::string_view user) { return Jid{.user = CompactText(user), .server = JidServer::Lid}; }

struct TestAttr {
  std::string_view key;
  std::string_view value;
};

/// A node with text attributes (duplicates kept, in order) and, when given,
/// a child list.
inline Node element(std::string_view tag, std::initializer_list<TestAttr> attrs = {},
                    std::optional<std::vector<Node>> children = std::nullopt) {
  Node node{CompactText(tag)};
  for (const auto& attr : attrs) node.attrs.push_back(CompactText(attr.key), AttrValue(CompactText(attr.value)));
  if (children) node.content = std::move(*children);
  return node;
}

/// A node whose content is `text`.
inline Node text_element(std::string_view tag, std::string_view text, std::initializer_list<TestAttr> attrs = {}) {
  auto node = element(tag, attrs);
  node.content = CompactText(text);
  return node;
}

/// The children of a built node (fails the test when it has none).
inline const std::vector<Node>& kids(const Node& node) {
  static const std::vector<Node> kNone;
  const auto* children = node.children();
  EXPECT_NE(children, nullptr) << "node <" << std::string_view(node.tag) << "> has no child list";
  return children != nullptr ? *children : kNone;
}

/// The text of attribute `key`, or "<absent>".
inline std::string attr_of(const Node& node, std::string_view key) {
  const auto text = node.attr_str(key);
  return text ? text->str() : std::string("<absent>");
}

/// A node encoded and decoded again, as a received stanza arrives.
class Decoded {
 public:
  explicit Decoded(const Node& node) {
    auto frame = binary::encoder::marshal(node);
    EXPECT_TRUE(frame.has_value());
    if (!frame) return;
    bytes_ = std::move(*frame);
    auto decoded = binary::unmarshal_ref(binary::ByteView(bytes_).subspan(1));
    EXPECT_TRUE(decoded.has_value());
    if (decoded) ref_ = std::move(*decoded);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  [[nodiscard]] const NodeRef& ref() const noexcept { return ref_; }

 private:
  binary::Bytes bytes_;
  NodeRef ref_;
};

}  // namespace ferrule::ferrobase::iq::groups::testing

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_TESTS_GROUP_TEST_NODES_H
