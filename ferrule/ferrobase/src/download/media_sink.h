// media_sink.h - where a download writes the plaintext it has checked so
// far: a byte vector lent by the caller (its capacity is reused) or a file.
//
//   auto sink = std::make_unique<MemoryMediaSink>(std::move(lent_buffer));
//   ... run the download with it ...
//   std::vector<std::uint8_t> photo = memory_sink->take();
//
// A sink is used by one thread at a time (the download's pool thread, then
// the caller once the result is back).
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_SINK_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_SINK_H

#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <vector>

#include "ferrule/ferrobase/support/io_error.h"

namespace ferrule::ferrobase::download {

/// The destination of a download's plaintext.
class MediaSink {
 public:
  virtual ~MediaSink() = default;
  /// Drops everything written and starts again at the beginning.
  [[nodiscard]] virtual std::expected<void, support::IoError> reset() = 0;
  /// Appends `bytes`.
  [[nodiscard]] virtual std::expected<void, support::IoError> append(std::span<const std::uint8_t> bytes) = 0;
  /// Called once after the last byte of a download that passed every
  /// check: writes out what is buffered and moves the read position to the
  /// start.
  [[nodiscard]] virtual std::expected<void, support::IoError> complete() = 0;
};

/// A sink over a byte vector. The vector's contents are dropped on the
/// first reset; its capacity is kept and only grows.
class MemoryMediaSink final : public MediaSink {
 public:
  explicit MemoryMediaSink(std::vector<std::uint8_t> lent = {}) : bytes_(std::move(lent)) {}

  [[nodiscard]] std::expected<void, support::IoError> reset() override;
  [[nodiscard]] std::expected<void, support::IoError> append(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] std::expected<void, support::IoError> complete() override { return {}; }

  /// What has been written.
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  /// Hands the vector back, leaving the sink empty.
  [[nodiscard]] std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// A sink over a stdio file opened for reading and writing ("w+b"), which
/// it does not own: the file must stay open while the sink is used.
class FileMediaSink final : public MediaSink {
 public:
  explicit FileMediaSink(std::FILE* file) noexcept : file_(file) {}

  /// Truncates the file to zero bytes and rewinds it.
  [[nodiscard]] std::expected<void, support::IoError> reset() override;
  [[nodiscard]] std::expected<void, support::IoError> append(std::span<const std::uint8_t> bytes) override;
  /// Flushes and rewinds.
  [[nodiscard]] std::expected<void, support::IoError> complete() override;

 private:
  std::FILE* file_;
};

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_SINK_H
