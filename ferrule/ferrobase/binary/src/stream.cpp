#include "ferrule/ferrobase/binary/src/stream.h"

#include <algorithm>

#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::binary {
namespace {

constexpr std::size_t kStreamBufferSize = 4096;
constexpr std::size_t kStreamGrowthStep = 4096;

bool is_eof(const BinaryError& error) { return error.kind() == BinaryError::Kind::UnexpectedEof; }
}  // namespace

NodeStream::NodeStream(SharedBytes frame) : frame_(std::move(frame)) {}
NodeStream::NodeStream(NodeStream&&) noexcept = default;
NodeStream& NodeStream::operator=(NodeStream&&) noexcept = default;
NodeStream::~NodeStream() = default;

BinaryResult<NodeStream> NodeStream::create(SharedBytes frame) noexcept {
  if (frame.empty()) return std::unexpected(BinaryError::empty_data());
  return ferrule::ferrobase::support::guard_allocation(
      [&frame]() -> BinaryResult<NodeStream> {
        NodeStream stream(std::move(frame));
        if ((stream.frame_[0] & wire::kCompressedFlag) != 0) {
          // The reader borrows the frame's bytes; frame_ keeps them alive and
          // moving the stream does not move them.
          stream.reader_ = std::make_unique<InflateReader>(stream.frame_.span().subspan(1), kStreamBufferSize,
                                                           kStreamGrowthStep, kMaxInflatedPayload);
        }
        return stream;
      },
      BinaryError::out_of_memory);
}

ByteView NodeStream::available() const noexcept {
  if (reader_) return reader_->unconsumed();
  return frame_.span().subspan(pos_);
}

void NodeStream::advance(std::size_t n) noexcept {
  if (reader_) {
    reader_->consume(n);
  } else {
    pos_ += n;
  }
}

void NodeStream::apply_pending() noexcept {
  const std::size_t n = std::min(pending_, available().size());
  advance(n);
  total_ += n;
  pending_ = 0;
}

BinaryResult<bool> NodeStream::fill(std::size_t available_now) {
  if (!reader_) return false;
  const std::size_t target = 2 * std::max<std::size_t>(available_now, 64);
  while (reader_->unconsumed().size() < target && !reader_->input_finished()) {
    ORVO_TRY_VOID_MAP(reader_->read(), BinaryError::zlib_from_io);
  }
  return reader_->unconsumed().size() > available_now;
}

// Runs `step` over the unconsumed bytes, refilling and retrying from the
// start while it runs out of bytes and more can be inflated.
template <typename Step>
auto NodeStream::with_refill(Step&& step) -> decltype(step(std::declval<Decoder&>())) {
  while (true) {
    const ByteView bytes = available();
    Decoder decoder(bytes);
    auto result = step(decoder);
    if (result || !is_eof(result.error())) return result;
    ORVO_TRY(grew, fill(bytes.size()));
    if (!grew) return std::unexpected(BinaryError::unexpected_eof());
  }
}

BinaryResult<std::optional<NodeHeader>> NodeStream::next() noexcept {
  return ferrule::ferrobase::support::guard_allocation([this] { return next_unguarded(); }, BinaryError::out_of_memory);
}

BinaryResult<std::optional<NodeHeader>> NodeStream::next_unguarded() {
  apply_pending();
  if (!stack_.empty()) {
    if (stack_.back() == 0) return std::optional<NodeHeader>();
    --stack_.back();
    if (stack_.size() >= wire::kMaxDepth) return std::unexpected(BinaryError::max_depth_exceeded());
  } else {
    if (root_read_) return std::optional<NodeHeader>();
    root_read_ = true;
  }
  std::size_t used = 0;
  ORVO_TRY(header, (with_refill([&used](Decoder& decoder) -> BinaryResult<NodeHeader> {
             auto result = decoder.decode_node();
             used = decoder.position();
             return result;
           })));
  pending_ = used;
  stack_.push_back(header.child_count.value_or(0));
  return std::optional<NodeHeader>(std::move(header));
}

BinaryResult<std::optional<NodeRef>> NodeStream::next_subtree() noexcept {
  return ferrule::ferrobase::support::guard_allocation([this] { return next_subtree_unguarded(); }, BinaryError::out_of_memory);
}

BinaryResult<std::optional<NodeRef>> NodeStream::next_subtree_unguarded() {
  apply_pending();
  if (!stack_.empty()) {
    if (stack_.back() == 0) return std::optional<NodeRef>();
    --stack_.back();
  } else {
    if (root_read_) return std::optional<NodeRef>();
    root_read_ = true;
  }
  std::size_t used = 0;
  const std::size_t depth = stack_.size();
  ORVO_TRY(node, (with_refill([&used, depth](Decoder& decoder) -> BinaryResult<NodeRef> {
             auto result = decoder.read_node_ref(depth);
             used = decoder.position();
             return result;
           })));
  pending_ = used;
  return std::optional<NodeRef>(std::move(node));
}

BinaryResult<void> NodeStream::leave() noexcept {
  return ferrule::ferrobase::support::guard_allocation([this] { return leave_unguarded(); }, BinaryError::out_of_memory);
}

BinaryResult<void> NodeStream::leave_unguarded() {
  apply_pending();
  if (stack_.empty()) return {};
  while (stack_.back() > 0) {
    std::size_t used = 0;
    const std::size_t depth = stack_.size();
    ORVO_TRY_VOID((with_refill([&used, depth](Decoder& decoder) -> BinaryResult<void> {
      auto result = decoder.skip_node(depth);
      used = decoder.position();
      return result;
    })));
    advance(used);
    total_ += used;
    --stack_.back();
  }
  stack_.pop_back();
  return {};
}

BinaryResult<void> NodeStream::finish() noexcept {
  return ferrule::ferrobase::support::guard_allocation([this] { return finish_unguarded(); }, BinaryError::out_of_memory);
}

BinaryResult<void> NodeStream::finish_unguarded() {
  apply_pending();
  while (!stack_.empty()) ORVO_TRY_VOID(leave_unguarded());
  if (!root_read_) {
    root_read_ = true;
    std::size_t used = 0;
    ORVO_TRY_VOID((with_refill([&used](Decoder& decoder) -> BinaryResult<void> {
      auto result = decoder.skip_node(0);
      used = decoder.position();
      return result;
    })));
    advance(used);
    total_ += used;
  }
  if (!reader_) {
    const std::size_t left = available().size();
    if (left != 0) return std::unexpected(BinaryError::leftover_data(left));
    return {};
  }
  while (true) {
    const std::size_t left = reader_->unconsumed().size();
    if (left != 0) return std::unexpected(BinaryError::leftover_data(left));
    if (reader_->input_finished()) {
      if (reader_->stream_ended()) return {};
      return std::unexpected(BinaryError::zlib("zlib stream truncated"));
    }
    ORVO_TRY_VOID_MAP(reader_->read(), BinaryError::zlib_from_io);
  }
}

std::optional<BinaryResult<Bytes>> NodeStream::into_decompressed() && noexcept {
  if (!reader_ || total_ != 0) {
    reader_.reset();
    return std::nullopt;
  }
  auto inflated = reader_->read_to_end();
  reader_.reset();
  if (!inflated) return BinaryResult<Bytes>(std::unexpected(BinaryError::zlib_from_io(std::move(inflated).error())));
  return BinaryResult<Bytes>(std::move(*inflated));
}

}  // namespace ferrule::ferrobase::binary
