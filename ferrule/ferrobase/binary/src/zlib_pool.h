// zlib_pool.h - zlib inflation of compressed frame payloads.
//
// Inflaters (zlib wrapper, 32 KiB window) are pooled per thread, one idle
// inflater at most, so a frame does not pay for setting up a new inflate
// state. InflateReader inflates a stream step by step for readers that stop
// early; decompress_zlib inflates a whole stream. Both bound their output by
// a limit and never hold more than limit + 1 bytes of output.
#ifndef FERRULE_FERROBASE_BINARY_SRC_ZLIB_POOL_H
#define FERRULE_FERROBASE_BINARY_SRC_ZLIB_POOL_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::binary {

/// A zlib inflate state (opaque; defined in zlib_pool.cpp).
struct Inflater;
struct InflaterDeleter {
  void operator()(Inflater* inflater) const noexcept;
};
using InflaterPtr = std::unique_ptr<Inflater, InflaterDeleter>;

/// The most a frame's inflated payload may hold (16 MiB).
inline constexpr std::size_t kMaxInflatedPayload = 16 * 1024 * 1024;

/// The calling thread's pool of one idle inflater.
class ZlibPool {
 public:
  /// The pooled inflater reset for a new stream, or a new one; null when
  /// there was no memory for a new one. Ends the process when zlib refuses to
  /// set up an inflater for any other reason (an internal error).
  [[nodiscard]] static InflaterPtr take() noexcept;
  /// Pools `inflater` if the pool is empty, otherwise frees it.
  static void give_back(InflaterPtr inflater) noexcept;
  /// The idle inflater of this thread, if any (for tests).
  [[nodiscard]] static const Inflater* idle() noexcept;
};

/// Inflates one zlib stream in steps. Borrows `input`, which must outlive it.
/// No exception leaves it: an allocation failure is the failure text "out of
/// memory" (the output buffer is allocated by the first read).
class InflateReader {
 public:
  InflateReader(ByteView input, std::size_t initial_capacity, std::size_t growth_step, std::size_t limit) noexcept;
  ~InflateReader();
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  /// One inflation step; what it produces is appended to the unconsumed
  /// output.
  [[nodiscard]] std::expected<void, IoError> read() noexcept;
  /// Inflates the rest; returns the unconsumed output. Gives the inflater
  /// back in every case.
  [[nodiscard]] std::expected<Bytes, IoError> read_to_end() noexcept;

  /// Inflated bytes not yet consumed by the reader's user.
  [[nodiscard]] ByteView unconsumed() const noexcept { return {out_.data() + consumed_, filled_ - consumed_}; }
  /// Marks `n` unconsumed bytes as consumed.
  void consume(std::size_t n) noexcept { consumed_ += n; }

  [[nodiscard]] bool input_finished() const noexcept { return input_finished_; }
  [[nodiscard]] bool stream_ended() const noexcept { return stream_ended_; }
  [[nodiscard]] std::uint64_t total_out() const noexcept { return total_out_; }
  /// Compressed input bytes inflated so far.
  [[nodiscard]] std::size_t input_consumed() const noexcept { return input_pos_; }
  [[nodiscard]] const Inflater* inflater() const noexcept { return inflater_.get(); }

 private:
  [[nodiscard]] std::expected<void, IoError> read_unguarded();
  [[nodiscard]] std::expected<Bytes, IoError> read_to_end_unguarded();
  void grow_toward_limit();
  void release() noexcept;

  ByteView input_;
  std::size_t input_pos_ = 0;
  Bytes out_;  // size() is the buffer's room; filled_ bytes of it are output
  std::size_t initial_capacity_;
  std::size_t filled_ = 0;
  std::size_t consumed_ = 0;
  std::size_t growth_step_;
  std::size_t limit_;
  std::uint64_t total_out_ = 0;
  bool input_finished_ = false;
  bool stream_ended_ = false;
  bool inflater_missing_ = false;  // take() found no memory for an inflater
  InflaterPtr inflater_;
};

/// Inflates a whole zlib stream of at most `limit` bytes of output. Never
/// throws: an allocation failure is the failure text "out of memory".
[[nodiscard]] std::expected<Bytes, IoError> decompress_zlib(ByteView input, std::size_t limit) noexcept;

/// The node bytes of a frame: the bytes after the format byte, in place, or
/// inflated when the format byte has bit 0x02 set. Never throws.
[[nodiscard]] BinaryResult<SharedBytes> unpack_frame(const SharedBytes& frame) noexcept;

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_ZLIB_POOL_H
