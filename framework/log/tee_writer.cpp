#include "framework/log/tee_writer.h"

#include <unistd.h>

#include <cerrno>

namespace framework::log {

TeeWriter::~TeeWriter() {
  if (file_fd_ >= 0) ::close(file_fd_);
}

std::error_code TeeWriter::write(std::string_view bytes) noexcept {
  if (console_ != nullptr && !bytes.empty()) {
    (void)std::fwrite(bytes.data(), 1, bytes.size(), console_);
  }
  while (!bytes.empty()) {
    const auto written = ::write(file_fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code TeeWriter::write_vectored(std::span<const std::string_view> buffers) noexcept {
  for (const auto buffer : buffers) {
    if (!buffer.empty()) return write(buffer);
  }
  return {};
}

void TeeWriter::flush() noexcept {
  if (console_ != nullptr) (void)std::fflush(console_);
}

}  // namespace framework::log
