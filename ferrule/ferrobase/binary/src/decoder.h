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

namespace ferrule::ferrobase::binary {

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
///
/// Lists are reserved at their announced sizes, but every reservation draws
/// on one budget for the whole decode: the payload's size, at the fewest wire
/// bytes one item can take (3 per child node, 2 per attribute). A payload
/// that holds what it announces never runs short; a forged count, at any
/// depth, cannot make the decoder reserve more than the payload could hold.
/// No exception leaves the public reads: an allocation failure is returned as
/// BinaryError::out_of_memory().
class Decoder {
 public:
  explicit Decoder(ByteView payload) noexcept : data_(payload), reserve_budget_(payload.size()) {}

  [[nodiscard]] std::size_t position() const noexcept { return pos_; }
  [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - pos_; }

  /// A node and all its children; `depth` is the nesting level (root 0).
  [[nodiscard]] BinaryResult<NodeRef> read_node_ref(std::size_t depth) noexcept;
  /// One node up to its children, which are left unread.
  [[nodiscard]] BinaryResult<NodeHeader> decode_node() noexcept;
  /// Passes over a node and its children with the same checks, building
  /// nothing.
  [[nodiscard]] BinaryResult<void> skip_node(std::size_t depth) noexcept;

 private:
  [[nodiscard]] BinaryResult<NodeRef> read_node_ref_unguarded(std::size_t depth);
  [[nodiscard]] BinaryResult<NodeHeader> decode_node_unguarded();
  [[nodiscard]] BinaryResult<void> skip_node_unguarded(std::size_t depth);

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
  /// Passes over a content item (a child list only has its count read; the
  /// count is returned, 0 for other content).
  [[nodiscard]] BinaryResult<std::size_t> skip_content(std::uint8_t format);
  /// Passes over a string item at a text (or attribute-value) position;
  /// returns false for LIST_EMPTY.
  [[nodiscard]] BinaryResult<bool> skip_string(std::uint8_t format);

  [[nodiscard]] BinaryResult<std::uint8_t> read_byte();
  [[nodiscard]] BinaryResult<ByteView> read_raw(std::size_t n);
  [[nodiscard]] BinaryResult<std::uint16_t> read_u16();
  [[nodiscard]] BinaryResult<std::size_t> read_list_size(std::uint8_t format);
  [[nodiscard]] BinaryResult<std::size_t> read_binary_length(std::uint8_t format);
  [[nodiscard]] BinaryResult<std::optional<TextRef>> read_string_from(std::uint8_t format);
  [[nodiscard]] BinaryResult<AttrValueRef> read_attr_value();
  [[nodiscard]] BinaryResult<JidRef> read_jid(std::uint8_t format);
  [[nodiscard]] BinaryResult<std::size_t> read_node_start();
  /// Reserves `list` for up to `announced` items of at least `min_bytes` wire
  /// bytes each, within what the budget and the bytes left allow.
  template <typename T>
  void reserve_bounded(std::vector<T>& list, std::size_t announced, std::size_t min_bytes);

  ByteView data_;
  std::size_t pos_ = 0;
  std::size_t reserve_budget_;  // payload bytes not yet promised to a reservation
  bool in_jid_ = false;         // reading the parts of a JID
};

/// Decodes the one node of `payload` and requires that it uses all of it.
/// Never throws: running out of memory is BinaryError::out_of_memory().
[[nodiscard]] BinaryResult<NodeRef> unmarshal_ref(ByteView payload) noexcept;

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_DECODER_H
