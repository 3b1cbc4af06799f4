#include "framework/instance/instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/log/log.h"
#include "framework/log/panic.h"
#include "ferrule/ferrobase/support/utf8.h"

namespace framework::instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "loomwork_instance";
constexpr std::size_t kBufferSize = 16384;

class InstanceCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "instance"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::invalid_input: return "invalid input";
      case Errc::invalid_data: return "invalid data";
      case Errc::declined: return "permission denied";
    }
    return "unknown";
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<Errc>(code)) {
      case Errc::invalid_input: return std::errc::invalid_argument;
      case Errc::invalid_data: return std::errc::illegal_byte_sequence;
      case Errc::declined: return std::errc::permission_denied;
    }
    return {code, *this};
  }
};

InstanceError os_error(int error) {
  const std::error_code code(error, std::generic_category());
  return InstanceError{code, code.message()};
}
InstanceError os_error() { return os_error(errno); }
InstanceError own_error(Errc code, std::string text) { return InstanceError{make_error_code(code), std::move(text)}; }

// A socket closed on destruction.
class Socket {
 public:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

using ferrule_support::is_valid_utf8;

// Writes all of `bytes`, retrying interrupted writes; a peer that went away
// is an error, never a signal.
std::expected<void, InstanceError> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    if (sent == 0) return std::unexpected(os_error(EPIPE));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Compares every byte whatever it finds, so the time taken tells nothing
// about how much of a guessed key was right.
bool equals_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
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

std::expected<std::string, InstanceError> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error());
  const Socket file(fd);
  std::string content;
  std::array<char, 4096> buffer;
  while (true) {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace

const std::error_category& instance_category() noexcept {
  static const InstanceCategory category;
  return category;
}

std::error_code make_error_code(Errc code) noexcept { return {static_cast<int>(code), instance_category()}; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Instance::Instance(fs::path folder, std::string prefix, std::chrono::milliseconds patience, ChannelTiming timing)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), patience_(patience), timing_(timing) {}

std::string Instance::accepted_reply() const { return prefix_ + "ok\n"; }

std::string Instance::declined_reply() const {
  std::string_view base = prefix_;
  if (base.ends_with(':')) base.remove_suffix(1);
  return std::string(base) + "!declined\n";
}

LockAttempt Instance::try_lock() const {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return Failed{InstanceError{error, error.message()}};
  // The run folder holds the channel key: only the user may look into it.
  (void)::chmod(folder_.c_str(), 0700);
  const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Failed{os_error()};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked{InstanceLock(fd)};
  const int saved = errno;
  ::close(fd);
  if (saved == EWOULDBLOCK) return Busy{};
  return Failed{os_error(saved)};
}

std::expected<void, InstanceError> Instance::publish_key(std::uint16_t port, std::string_view key) const {
  const auto partial = folder_ / "instance.key.partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error());
  (void)::fchmod(fd, 0600);
  const std::string content = std::to_string(port) + "\n" + std::string(key) + "\n";
  std::string_view rest = content;
  std::optional<InstanceError> failure;
  while (!rest.empty()) {
    const auto written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      failure = os_error();
      break;
    }
    if (written == 0) {
      failure = InstanceError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"};
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  if (failure) return std::unexpected(*failure);
  if (::rename(partial.c_str(), key_path().c_str()) != 0) return std::unexpected(os_error());
  return {};
}

std::expected<std::string, InstanceError> Instance::send(std::string_view request) const {
  // 1.
  if (request.find('\n') != std::string_view::npos) {
    return std::unexpected(own_error(Errc::invalid_input, "a request is one line"));
  }
  // 2-3.
  auto content = read_whole_file(key_path());
  if (!content) return std::unexpected(content.error());
  const auto lines = split_lines(*content);
  const auto port = lines.empty() ? std::nullopt : parse_port(lines[0]);
  if (!port || lines.size() < 2) {
    return std::unexpected(own_error(Errc::invalid_data, "the instance key file is damaged"));
  }
  const std::string_view key = lines[1];

  // 4-5.
  Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.fd() < 0) return std::unexpected(os_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return std::unexpected(os_error());
  }
  set_socket_timeouts(connection.fd(), timing_.send_timeout);

  // 6.
  const std::string message = std::string(key) + "\n" + prefix_ + std::string(request) + "\n";
  if (auto sent = send_all(connection.fd(), message); !sent) return std::unexpected(sent.error());

  // 7.
  std::string reply;
  std::array<char, 4096> buffer;
  while (reply.size() < kBufferSize) {
    const auto want = std::min(buffer.size(), kBufferSize - reply.size());
    const auto got = ::recv(connection.fd(), buffer.data(), want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    if (got == 0) break;
    reply.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (!is_valid_utf8(reply)) {
    return std::unexpected(own_error(Errc::invalid_data, "stream did not contain valid UTF-8"));
  }

  // 8.
  std::string_view first = reply;
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r') && reply.size() > first.size()) first.remove_suffix(1);
  const auto declined = declined_reply();
  if (first == std::string_view(declined).substr(0, declined.size() - 1)) {
    return std::unexpected(own_error(Errc::declined, "the running copy declined the request"));
  }
  if (!first.starts_with(prefix_)) {
    return std::unexpected(own_error(Errc::invalid_data, "the channel is not the app's"));
  }
  first.remove_prefix(prefix_.size());
  return std::string(first);
}

HandOver Instance::hand_over(std::string_view request) const {
  const auto deadline = std::chrono::steady_clock::now() + patience_;
  while (true) {
    auto reply = send(request);
    if (reply) return Answered{std::move(*reply)};
    const auto& error = reply.error();
    if (error.code == Errc::declined) return Declined{};
    if (error.code == Errc::invalid_input) {
      log::warn(kTarget, "cannot hand the request over: {}", error.text);
      return NoAnswer{};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log::warn(kTarget, "the running instance did not answer: {}", error.text);
      return NoAnswer{};
    }
    std::this_thread::sleep_for(timing_.retry_interval);
  }
}

ClaimOutcome Instance::claim(std::string_view request, AcceptRequest accept, Wake wake) const {
  auto attempt = try_lock();
  if (auto* failed = std::get_if<Failed>(&attempt)) {
    log::warn(kTarget, "cannot take the instance lock; running unguarded: {}", failed->error.text);
    return Primary{};
  }
  if (std::holds_alternative<Busy>(attempt)) {
    if (std::holds_alternative<Answered>(hand_over(request))) return HandedOver{};
    return NotAnswered{};
  }
  auto lock = std::move(std::get<Locked>(attempt).lock);

  auto listen = [&]() -> std::expected<void, InstanceError> {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) return std::unexpected(os_error());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), SOMAXCONN) != 0) {
      return std::unexpected(os_error());
    }
    auto key = new_channel_key();
    if (!key) return std::unexpected(key.error());
    socklen_t length = sizeof address;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return std::unexpected(os_error());
    }
    if (auto published = publish_key(ntohs(address.sin_port), *key); !published) {
      return std::unexpected(published.error());
    }
    try {
      std::thread([self = *this, fd = listener.fd(), key = std::move(*key), accept = std::move(accept),
                   wake = std::move(wake)]() mutable {
        log::set_current_thread_name("loomwork-instance");
        self.serve(fd, std::move(key), std::move(accept), std::move(wake));
      }).detach();
    } catch (const std::system_error& error) {
      return std::unexpected(InstanceError{error.code(), error.code().message()});
    }
    listener.release();  // the listener thread owns it now
    return {};
  };
  if (auto listening = listen(); !listening) {
    log::warn(kTarget, "cannot listen for other launches; running unguarded: {}", listening.error().text);
    return Primary{};  // the lock is released here
  }
  return Primary{std::move(lock)};
}

void Instance::serve(int listener_fd, std::string key, AcceptRequest accept, Wake wake) const {
  const Socket listener(listener_fd);
  std::vector<char> buffer;
  while (true) {
    // 1.
    const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) continue;
    const Socket connection(accepted);
    // 2.
    const auto deadline = std::chrono::steady_clock::now() + timing_.serve_limit;
    buffer.assign(kBufferSize, 0);
    std::size_t received = 0;
    std::size_t line_ends = 0;
    // 3.
    const char* refusal = nullptr;
    while (true) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) {
        refusal = "too slow";
        break;
      }
      set_socket_timeouts(connection.fd(), std::max<std::chrono::nanoseconds>(left, std::chrono::milliseconds(1)));
      const auto got = ::recv(connection.fd(), buffer.data() + received, kBufferSize - received, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        refusal = (errno == EAGAIN || errno == EWOULDBLOCK) ? "too slow" : "read failed";
        break;
      }
      if (got == 0) break;
      line_ends += static_cast<std::size_t>(
          std::count(buffer.begin() + static_cast<std::ptrdiff_t>(received),
                     buffer.begin() + static_cast<std::ptrdiff_t>(received) + got, '\n'));
      received += static_cast<std::size_t>(got);
      if (line_ends >= 2) break;
      if (received == kBufferSize) {
        refusal = "too long";
        break;
      }
    }
    if (refusal == nullptr && received == 0) refusal = "closed before sending";
    if (refusal != nullptr) {
      log::warn(kTarget, "refused a launch request: {}", refusal);
      continue;
    }
    const std::string_view data(buffer.data(), received);
    // 4. Nothing else is looked at before the key has matched.
    const auto first_end = data.find('\n');
    if (first_end == std::string_view::npos || !equals_constant_time(data.substr(0, first_end), key)) {
      log::warn(kTarget, "refused a launch request: wrong key");
      continue;
    }
    // 5.
    auto line = data.substr(first_end + 1);
    line = line.substr(0, line.find('\n'));
    if (!is_valid_utf8(line)) {
      log::warn(kTarget, "refused a launch request: not UTF-8");
      continue;
    }
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(prefix_)) {
      log::warn(kTarget, "refused a launch request: wrong prefix");
      continue;
    }
    line.remove_prefix(prefix_.size());
    // 6-8.
    std::string reply;
    if (accept(line)) {
      if (wake) wake();
      reply = accepted_reply();
    } else {
      reply = declined_reply();
    }
    (void)send_all(connection.fd(), reply);
  }
}

std::expected<std::string, InstanceError> new_channel_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  for (const auto byte : bytes) {
    key += kHex[byte >> 4];
    key += kHex[byte & 0x0F];
  }
  return key;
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
