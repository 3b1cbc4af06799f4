// stream.h - reading a frame payload node by node.
//
// A NodeStream walks the tree of one frame in document order without
// building it: next() enters a node and returns its header, next_subtree()
// returns the next node whole, leave() skips the rest of the entered node.
// Compressed payloads are inflated only as far as the reader gets.
//
// Trap: a NodeHeader or NodeRef returned by the stream borrows the stream's
// bytes and must be dropped before the next call on the stream.
//
// No exception leaves the stream: an allocation failure is returned as
// BinaryError::out_of_memory().
#ifndef FERRULE_FERROBASE_BINARY_SRC_STREAM_H
#define FERRULE_FERROBASE_BINARY_SRC_STREAM_H

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::binary {

class InflateReader;

class NodeStream {
 public:
  /// A stream over `frame` (format byte first); EmptyData for an empty frame.
  [[nodiscard]] static BinaryResult<NodeStream> create(SharedBytes frame) noexcept;

  NodeStream(NodeStream&&) noexcept;
  NodeStream& operator=(NodeStream&&) noexcept;
  ~NodeStream();

  /// Enters the next node at the current level; none when the level has no
  /// more nodes.
  [[nodiscard]] BinaryResult<std::optional<NodeHeader>> next() noexcept;
  /// The next node at the current level with all its children, not entered.
  [[nodiscard]] BinaryResult<std::optional<NodeRef>> next_subtree() noexcept;
  /// Skips the unread children of the innermost entered node and closes it.
  [[nodiscard]] BinaryResult<void> leave() noexcept;
  /// Closes every entered node, passes over an unread root and requires the
  /// payload to end there.
  [[nodiscard]] BinaryResult<void> finish() noexcept;
  /// For a compressed stream nothing has been consumed from yet, the whole
  /// inflated payload; none otherwise.
  [[nodiscard]] std::optional<BinaryResult<Bytes>> into_decompressed() && noexcept;

  /// Nesting depth: the number of entered nodes.
  [[nodiscard]] std::size_t depth() const noexcept { return stack_.size(); }

 private:
  explicit NodeStream(SharedBytes frame);
  [[nodiscard]] BinaryResult<std::optional<NodeHeader>> next_unguarded();
  [[nodiscard]] BinaryResult<std::optional<NodeRef>> next_subtree_unguarded();
  [[nodiscard]] BinaryResult<void> leave_unguarded();
  [[nodiscard]] BinaryResult<void> finish_unguarded();
  ByteView available() const noexcept;
  void advance(std::size_t n) noexcept;
  void apply_pending() noexcept;
  [[nodiscard]] BinaryResult<bool> fill(std::size_t available_now);
  template <typename Step>
  auto with_refill(Step&& step) -> decltype(step(std::declval<Decoder&>()));

  SharedBytes frame_;
  std::unique_ptr<InflateReader> reader_;  // null for an uncompressed frame
  std::size_t pos_ = 1;                    // uncompressed: position in frame_
  std::size_t pending_ = 0;
  std::size_t total_ = 0;
  std::vector<std::size_t> stack_;
  bool root_read_ = false;
};

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_STREAM_H
