// node_builder.h - the fluent builder of outgoing nodes.
//
//   Node iq = NodeBuilder("iq")
//                 .attr("id", id)
//                 .attr_jid("to", server_jid)
//                 .attr("type", "get")
//                 .children({NodeBuilder("ping").build()})
//                 .build();
//
// Every setter takes the builder as an rvalue and returns it; the node is
// moved along the chain, never copied. Attribute keys must be string
// constants: they are stored as references, never copied.
#ifndef FERRULE_FERROBASE_BINARY_SRC_NODE_BUILDER_H
#define FERRULE_FERROBASE_BINARY_SRC_NODE_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary {

/// An attribute key: a string constant of the program.
class StaticKey {
 public:
  template <std::size_t N>
  consteval StaticKey(const char (&text)[N]) noexcept : text_(text, N - 1) {}  // NOLINT: literals only
  /// A constant string_view (of static text) known at compile time.
  consteval StaticKey(std::string_view text) noexcept : text_(text) {}  // NOLINT: constants only
  [[nodiscard]] constexpr std::string_view view() const noexcept { return text_; }

 private:
  std::string_view text_;
};

class NodeBuilder {
 public:
  /// A node with `tag` (a token's static text when the tag is one, else a copy).
  explicit NodeBuilder(std::string_view tag);
  explicit NodeBuilder(CompactText tag) : node_(std::move(tag)) {}

  /// A `String` value copied from `text`.
  [[nodiscard]] NodeBuilder attr(StaticKey key, std::string_view text) &&;
  /// The same as attr().
  [[nodiscard]] NodeBuilder attr_text(StaticKey key, std::string_view text) && {
    return std::move(*this).attr(key, text);
  }
  /// A `String` value that adopts `text`'s heap buffer when it is longer
  /// than 24 bytes.
  [[nodiscard]] NodeBuilder attr_string(StaticKey key, std::string text) &&;
  /// A `Jid` value copied from `jid`.
  [[nodiscard]] NodeBuilder attr_jid(StaticKey key, const Jid& jid) &&;
  /// A ready value, stored as handed in.
  [[nodiscard]] NodeBuilder attr_value(StaticKey key, AttrValue value) &&;
  /// The "id" attribute.
  [[nodiscard]] NodeBuilder id(std::string_view value) && { return std::move(*this).attr("id", value); }
  /// Decimal text without leading zeros.
  [[nodiscard]] NodeBuilder attr_u8(StaticKey key, std::uint8_t n) &&;
  /// Decimal text, "-" in front of a negative number.
  [[nodiscard]] NodeBuilder attr_i32(StaticKey key, std::int32_t n) &&;
  /// Decimal text.
  [[nodiscard]] NodeBuilder attr_u64(StaticKey key, std::uint64_t n) &&;
  /// Text content copied from `text` (replaces any content).
  [[nodiscard]] NodeBuilder string_content(std::string_view text) &&;
  /// Text content adopting `text` as attr_string() does.
  [[nodiscard]] NodeBuilder string_content_owned(std::string text) &&;
  /// Byte content (replaces any content).
  [[nodiscard]] NodeBuilder bytes(Bytes content) &&;
  /// Child nodes (replaces any content).
  [[nodiscard]] NodeBuilder children(std::vector<Node> nodes) &&;

  /// The finished node.
  [[nodiscard]] Node build() && { return std::move(node_); }

 private:
  Node node_;
};

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_NODE_BUILDER_H
