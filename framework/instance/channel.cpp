#include "framework/instance/channel.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "ferrule/ferrobase/support/try.h"

namespace framework::instance {

namespace detail {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

// A decimal port: digits with an optional leading "+", 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Splits at "\n", dropping a "\r" before each "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

[[nodiscard]] std::expected<std::string, InstanceError> read_whole_file(const std::filesystem::path& path) {
  const Socket file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(os_error(errno));
  std::string content;
  std::array<char, 4096> buffer{};
  while (true) {
    const auto got = ::read(file.fd(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return content;
}

// HMAC-SHA-256 over the "\n"-joined parts, keyed with the channel key's text.
std::string channel_mac(std::string_view key, std::initializer_list<std::string_view> parts) {
  std::string message;
  bool first = true;
  for (const auto part : parts) {
    if (!first) message += '\n';
    first = false;
    message.append(part);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  // HMAC with SHA-256 cannot fail for in-memory inputs; a null result would
  // leave an empty MAC, which never matches a received one.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &size) == nullptr) {
    return {};
  }
  return to_hex(mac.data(), size);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceError os_error(int error) { return InstanceError::from(std::error_code(error, std::generic_category())); }

InstanceError own_error(Errc code, std::string text) { return InstanceError{make_error_code(code), std::move(text)}; }

std::expected<void, InstanceError> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (sent == 0) return std::unexpected(os_error(EPIPE));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, InstanceError> LineReader::read_some() {
  std::array<char, 4096> buffer{};
  const auto want = std::min(buffer.size(), limit_ - consumed_total_);
  while (true) {
    const auto got = ::recv(fd_, buffer.data(), want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
    consumed_total_ += static_cast<std::size_t>(got);
    return static_cast<std::size_t>(got);
  }
}

std::expected<std::string, InstanceError> LineReader::rest() {
  while (consumed_total_ < limit_) {
    ORVO_TRY(got, read_some());
    if (got == 0) break;
  }
  return std::exchange(pending_, {});
}

std::expected<std::string, InstanceError> random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    const auto got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return to_hex(bytes.data(), bytes.size());
}

bool is_lower_hex(std::string_view text, std::size_t digits) noexcept {
  if (text.size() != digits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool equals_constant_time(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::expected<KeyFile, InstanceError> read_key_file(const std::filesystem::path& path) {
  ORVO_TRY(content, read_whole_file(path));
  const auto lines = split_lines(content);
  const auto port = lines.empty() ? std::nullopt : parse_port(lines[0]);
  if (!port || lines.size() < 2) {
    return std::unexpected(own_error(Errc::invalid_data, "the instance key file is damaged"));
  }
  return KeyFile{*port, std::string(lines[1])};
}

}  // namespace detail

std::expected<std::string, InstanceError> new_channel_key() { return detail::random_hex(32); }

std::string running_copy_proof(std::string_view key, std::string_view prefix, std::string_view client_nonce,
                               std::string_view server_nonce) {
  return detail::channel_mac(key, {"running-copy", prefix, client_nonce, server_nonce});
}

std::string request_mac(std::string_view key, std::string_view prefix, std::string_view server_nonce,
                        std::string_view client_nonce, std::string_view request) {
  return detail::channel_mac(key, {"later-start", prefix, server_nonce, client_nonce, request});
}

void set_socket_timeouts(int fd, std::chrono::nanoseconds timeout) {
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  timeval value{};
  value.tv_sec = static_cast<time_t>(millis / 1000);
  value.tv_usec = static_cast<suseconds_t>((millis % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace framework::instance
