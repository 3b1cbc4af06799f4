// tee_writer.h - the log destination while a log file is open.
#ifndef FRAMEWORK_LOG_TEE_WRITER_H
#define FRAMEWORK_LOG_TEE_WRITER_H

#include <cstdio>
#include <span>
#include <string_view>
#include <system_error>

namespace framework::log {

/// Writes every buffer to the error stream (errors there are ignored: there
/// may be no console) and then to the log file, whose error is returned.
/// Not thread-safe; the logger serialises writes.
class TeeWriter {
 public:
  /// `console` is not owned; `file_fd` is owned and closed on destruction.
  TeeWriter(std::FILE* console, int file_fd) noexcept : console_(console), file_fd_(file_fd) {}
  ~TeeWriter();
  TeeWriter(const TeeWriter&) = delete;
  TeeWriter& operator=(const TeeWriter&) = delete;

  /// Writes all of `bytes` to both destinations.
  [[nodiscard]] std::error_code write(std::string_view bytes) noexcept;
  /// Writes the first non-empty buffer of `buffers` (one vectored write).
  [[nodiscard]] std::error_code write_vectored(std::span<const std::string_view> buffers) noexcept;
  /// Flushes the error stream.
  void flush() noexcept;

 private:
  std::FILE* console_;
  int file_fd_;
};

}  // namespace framework::log

#endif  // FRAMEWORK_LOG_TEE_WRITER_H
