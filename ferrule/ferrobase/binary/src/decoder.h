// decoder.h - the binary node decoder.
//
// Decodes one node from a frame payload (after its format byte) into a
// NodeRef that borrows from the payload: raw strings and bytes stay slices of
// it, tokens are static dictionary texts. The payload is never changed, so a
// failed decode can be retried from the same start with more bytes.
#ifndef FERRULE_FERROBASE_BINARY_SRC_DECODER_H
#define FERRULE_FERROBASE_BINARY_SRC_DECODER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrobase_binary {

/// One node without its children: a child list is given by its count.
struct NodeHeader {
  TextRef tag;
  std::vector<AttrRef> attrs;
  /// Content other than a child list.
  std::optional<NodeContentRef> content;
  /// The announced number of children when the content is a child list.
  std::optional<std::size_t> child_count;
};

/// A forward-only reader over a payload. Every read checks the bytes left
/// before it moves. The payload must outlive everything decoded from it.
class Decoder {
 public:
  explicit Decoder(ByteView payload) noexcept : data_(payload) {}

  [[nodiscard]] std::size_t position() const noexcept { return pos_; }
  [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - pos_; }

  /// A node and all its children; `depth` is the nesting level (root 0).
  [[nodiscard]] BinaryResult<NodeRef> read_node_ref(std::size_t depth);
  /// One node up to its children, which are left unread.
  [[nodiscard]] BinaryResult<NodeHeader> decode_node();
  /// `n` (key, value) pairs in wire order.
  [[nodiscard]] BinaryResult<std::vector<AttrRef>> read_attributes(std::size_t n);
  /// One item at a text position; LIST_EMPTY gives none.
  [[nodiscard]] BinaryResult<std::optional<TextRef>> read_string();
  /// A NIBBLE_8 or HEX_8 string whose format byte was just read.
  [[nodiscard]] BinaryResult<CompactText> read_packed(std::uint8_t format);
  [[nodiscard]] BinaryResult<JidRef> read_ad_jid();
  [[nodiscard]] BinaryResult<JidRef> read_jid_pair();
  [[nodiscard]] BinaryResult<JidRef> read_zizadurez_jid();
  [[nodiscard]] BinaryResult<JidRef> read_interop_jid();

  /// Passes over a node and its children with the same checks, building
  /// nothing.
  [[nodiscard]] BinaryResult<void> skip_node(std::size_t depth);
  /// Passes over a content item (a child list only has its count read; the
  /// count is returned, 0 for other content).
  [[nodiscard]] BinaryResult<std::size_t> skip_content(std::uint8_t format);
  /// Passes over a string item at a text (or attribute-value) position;
  /// returns false for LIST_EMPTY.
  [[nodiscard]] BinaryResult<bool> skip_string(std::uint8_t format);

 private:
  BinaryResult<std::uint8_t> read_byte();
  BinaryResult<ByteView> read_raw(std::size_t n);
  BinaryResult<std::uint16_t> read_u16();
  BinaryResult<std::size_t> read_list_size(std::uint8_t format);
  BinaryResult<std::size_t> read_binary_length(std::uint8_t format);
  BinaryResult<std::optional<TextRef>> read_string_from(std::uint8_t format);
  BinaryResult<AttrValueRef> read_attr_value();
  BinaryResult<JidRef> read_jid(std::uint8_t format);
  BinaryResult<std::size_t> read_node_start();

  ByteView data_;
  std::size_t pos_ = 0;
  bool in_jid_ = false;  // reading the parts of a JID
};

/// Decodes the one node of `payload` and requires that it uses all of it.
[[nodiscard]] BinaryResult<NodeRef> unmarshal_ref(ByteView payload);

}  // namespace ferrobase_binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_DECODER_H
