// channel.h - the pieces of the loopback channel that both of its sides use:
// sockets, line reads with a byte limit, the nonces and MACs of the channel's
// key check. Private to the instance library.
#ifndef FRAMEWORK_INSTANCE_CHANNEL_H
#define FRAMEWORK_INSTANCE_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "framework/instance/instance.h"

namespace framework::instance::detail {

/// The most a peer may send (running copy) or answer (later start) on one connection.
inline constexpr std::size_t kMaxMessageBytes = 16384;
/// Hexadecimal digits of a nonce (32 bytes) and of a MAC (HMAC-SHA-256).
inline constexpr std::size_t kNonceHexDigits = 64;
inline constexpr std::size_t kMacHexDigits = 64;

/// A socket (or any descriptor) closed on destruction.
class Socket {
 public:
  Socket() noexcept = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  /// Gives up ownership.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

[[nodiscard]] InstanceError os_error(int error);
[[nodiscard]] InstanceError own_error(Errc code, std::string text);

/// Writes all of `bytes`, retrying interrupted writes; a peer that went away
/// is an error, never a signal.
[[nodiscard]] std::expected<void, InstanceError> send_all(int fd, std::string_view bytes);

/// Bytes received on one connection, read a line at a time.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t limit = kMaxMessageBytes) : fd_(fd), limit_(limit) {}
  /// The next line without its "\n". Fails on a read error (a time-out
  /// included), when the peer closes first, or when the limit is reached
  /// without a line end. `before_read` runs before every read (to set time-outs).
  template <class BeforeRead>
  [[nodiscard]] std::expected<std::string, InstanceError> next_line(BeforeRead before_read);
  /// Everything until the peer closes (up to the limit).
  [[nodiscard]] std::expected<std::string, InstanceError> rest();

 private:
  [[nodiscard]] std::expected<std::size_t, InstanceError> read_some();

  int fd_;
  std::size_t limit_;
  std::size_t consumed_total_ = 0;
  std::string pending_;
};

/// `count` bytes from the system's random source, as lowercase hexadecimal.
[[nodiscard]] std::expected<std::string, InstanceError> random_hex(std::size_t count);
/// True for exactly `digits` lowercase hexadecimal digits.
[[nodiscard]] bool is_lower_hex(std::string_view text, std::size_t digits) noexcept;
/// Compares every byte whatever it finds, so the time taken tells nothing
/// about how much of a guess was right.
[[nodiscard]] bool equals_constant_time(std::string_view a, std::string_view b) noexcept;

/// The key file's content: its port and key.
struct KeyFile {
  std::uint16_t port = 0;
  std::string key;
};
/// Reads "port\nkey\n" strictly: a decimal port 0-65535 (a leading "+" is
/// accepted), then the key line (which may be empty).
[[nodiscard]] std::expected<KeyFile, InstanceError> read_key_file(const std::filesystem::path& path);

// [SECTION] LineReader::next_line

template <class BeforeRead>
std::expected<std::string, InstanceError> LineReader::next_line(BeforeRead before_read) {
  while (true) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (consumed_total_ >= limit_) return std::unexpected(own_error(Errc::invalid_data, "the message is too long"));
    ORVO_TRY_VOID(before_read());
    ORVO_TRY(got, read_some());
    if (got == 0) return std::unexpected(own_error(Errc::invalid_data, "the peer closed the connection"));
  }
}

}  // namespace framework::instance::detail

#endif  // FRAMEWORK_INSTANCE_CHANNEL_H
