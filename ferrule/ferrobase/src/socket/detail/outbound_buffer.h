// outbound_buffer.h - the sender's reusable buffer of encoded frames.
//
// One batch of frames is written into the buffer, handed to the transport as
// a view, and the buffer is used again for the next batch once the transport
// has let go of that view: steady traffic neither allocates nor zero-fills.
//
//   buffer.start_batch();                 // empty; new storage only if a view is still held
//   buffer.reserve(total);                // room for the whole batch, once
//   auto frame = buffer.extend(n);        // n writable bytes, not cleared
//   co_await transport.send(buffer.take());
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_OUTBOUND_BUFFER_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_OUTBOUND_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::socket::detail {

/// The sender task's outbound bytes. Owned by that task alone.
class OutboundBuffer {
 public:
  /// A buffer with room for `capacity` bytes.
  explicit OutboundBuffer(std::size_t capacity);

  /// Bytes written in the current batch.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  /// Bytes the storage holds room for.
  [[nodiscard]] std::size_t capacity() const noexcept { return storage_->size(); }

  /// Starts a batch with no bytes written. When the view handed out by the
  /// last take() is still held elsewhere, the batch goes to new storage of
  /// the same capacity; otherwise the storage is reused as it is.
  void start_batch();

  /// Makes sure `total` bytes fit, keeping what is written. Grows the
  /// storage (the growth stays for later batches).
  void reserve(std::size_t total);

  /// The next `length` bytes, added to the size. Their content is whatever
  /// the storage held before: the caller overwrites all of them. The room
  /// must have been reserved.
  [[nodiscard]] std::span<std::uint8_t> extend(std::size_t length) noexcept;

  /// Cuts the written bytes back to `size` (no larger than the size).
  void truncate(std::size_t size) noexcept;

  /// The written bytes as a view that shares the storage; the buffer is empty
  /// afterwards.
  [[nodiscard]] ferrule::ferrobase::binary::SharedBytes take();

  /// A view of `length` written bytes from `offset`, sharing the storage.
  [[nodiscard]] ferrule::ferrobase::binary::SharedBytes view(std::size_t offset, std::size_t length) const;

  /// The storage, for a worker that writes into the reserved room while the
  /// task waits for it.
  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::binary::Bytes>& storage() const noexcept { return storage_; }

  /// Replaces the storage by new storage of `capacity` bytes (releasing
  /// memory after an unusually large batch).
  void renew(std::size_t capacity);

 private:
  /// Its size() is the capacity of the buffer; bytes past `size_` are
  /// leftovers of earlier batches.
  std::shared_ptr<ferrule::ferrobase::binary::Bytes> storage_;
  std::size_t size_ = 0;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_OUTBOUND_BUFFER_H
