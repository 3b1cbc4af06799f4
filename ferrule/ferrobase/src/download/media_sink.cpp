#include "ferrule/ferrobase/src/download/media_sink.h"

#include <unistd.h>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::download {
namespace {

std::expected<void, support::IoError> flush_file(std::FILE* file) {
  if (std::fflush(file) != 0) return std::unexpected(support::IoError::from_errno());
  return {};
}

std::expected<void, support::IoError> seek_to_start(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return std::unexpected(support::IoError::from_errno());
  return {};
}

}  // namespace

std::expected<void, support::IoError> MemoryMediaSink::reset() {
  bytes_.clear();
  return {};
}

std::expected<void, support::IoError> MemoryMediaSink::append(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, support::IoError> FileMediaSink::reset() {
  // Buffered bytes are written first, so that none lands after the cut.
  ORVO_TRY_VOID(flush_file(file_));
  const int fd = ::fileno(file_);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return std::unexpected(support::IoError::from_errno());
  return seek_to_start(file_);
}

std::expected<void, support::IoError> FileMediaSink::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return std::unexpected(support::IoError::from_errno());
  return {};
}

std::expected<void, support::IoError> FileMediaSink::complete() {
  ORVO_TRY_VOID(flush_file(file_));
  return seek_to_start(file_);
}

}  // namespace ferrule::ferrobase::download
