#include "framework/instance/instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferrobase/support/utf8.h"
#include "framework/instance/channel.h"
#include "framework/log/log.h"
#include "framework/log/panic.h"

namespace framework::instance {

namespace fs = std::filesystem;
using detail::own_error;
using detail::Socket;

namespace {

constexpr std::string_view kTarget = "loomwork_instance";

class InstanceCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "instance"; }
  [[nodiscard]] std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::invalid_input: return "invalid input";
      case Errc::invalid_data: return "invalid data";
      case Errc::declined: return "permission denied";
      case Errc::not_running: return "not running";
    }
    return "unknown";
  }
  [[nodiscard]] std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<Errc>(code)) {
      case Errc::invalid_input: return std::errc::invalid_argument;
      case Errc::invalid_data: return std::errc::illegal_byte_sequence;
      case Errc::declined: return std::errc::permission_denied;
      // Nobody listens: the same condition as a refused connection.
      case Errc::not_running: return std::errc::connection_refused;
    }
    return {code, *this};
  }
};

// The steady clock; sleeps end early when their stop token is triggered.
class SteadyInstanceClock final : public InstanceClock {
 public:
  [[nodiscard]] time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    (void)never.wait_for(lock, stop, duration, [] { return false; });
  }
};

InstanceError errno_error() { return detail::os_error(errno); }

[[nodiscard]] std::expected<void, InstanceError> no_preparation() { return {}; }

}  // namespace

const std::error_category& instance_category() noexcept {
  static const InstanceCategory category;
  return category;
}

std::error_code make_error_code(Errc code) noexcept { return {static_cast<int>(code), instance_category()}; }

std::shared_ptr<InstanceClock> steady_instance_clock() {
  static const auto clock = std::make_shared<SteadyInstanceClock>();
  return clock;
}

// [SECTION] the listener thread

namespace detail {

// The listening socket and the thread that serves it. Destroying it stops
// the thread: the stop request ends a back-off pause at once, and shutting
// the socket down ends a waiting accept.
class Listener {
 public:
  Listener(Socket socket, const Instance& instance, std::string key, AcceptRequest accept, Wake wake)
      : socket_(std::move(socket)),
        thread_([instance, fd = socket_.fd(), key = std::move(key), accept = std::move(accept),
                 wake = std::move(wake)](std::stop_token stop) mutable {
          log::set_current_thread_name("loomwork-instance");
          instance.serve(fd, std::move(key), std::move(accept), std::move(wake), std::move(stop));
        }) {}
  ~Listener() {
    thread_.request_stop();
    (void)::shutdown(socket_.fd(), SHUT_RDWR);
    thread_.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  Socket socket_;
  std::jthread thread_;
};

}  // namespace detail

// [SECTION] InstanceLock

InstanceLock::InstanceLock(int fd) noexcept : fd_(fd) {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      listener_(std::move(other.listener_)),
      published_key_(std::exchange(other.published_key_, {})) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    listener_ = std::move(other.listener_);
    published_key_ = std::exchange(other.published_key_, {});
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() noexcept {
  // In this order: no request is served once the key file is gone, and the
  // key file is gone before the lock lets the next copy publish its own.
  listener_.reset();
  if (!published_key_.empty()) {
    std::error_code ignored;
    fs::remove(published_key_, ignored);
    published_key_.clear();
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// [SECTION] Instance

Instance::Instance(fs::path folder, std::string prefix, std::chrono::milliseconds patience, ChannelTiming timing,
                   InstanceHooks hooks)
    : folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      patience_(patience),
      timing_(timing),
      clock_(hooks.clock ? std::move(hooks.clock) : steady_instance_clock()),
      accept_connection_(std::move(hooks.accept_connection)) {
  if (!accept_connection_) {
    accept_connection_ = [](int listener_fd) { return ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC); };
  }
}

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
  if (fd < 0) return Failed{errno_error()};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked{InstanceLock(fd)};
  const int saved = errno;
  ::close(fd);
  if (saved == EWOULDBLOCK) return Busy{};
  return Failed{detail::os_error(saved)};
}

std::expected<bool, InstanceError> Instance::held_elsewhere() const {
  const Socket file(::open(lock_path().c_str(), O_RDWR | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(errno_error());
  }
  // A shared lock is granted only while nobody holds the exclusive one; it
  // goes with the descriptor when `file` closes.
  if (::flock(file.fd(), LOCK_SH | LOCK_NB) == 0) return false;
  if (errno == EWOULDBLOCK) return true;
  return std::unexpected(errno_error());
}

std::expected<void, InstanceError> Instance::publish_key(std::uint16_t port, std::string_view key) const {
  const auto partial = folder_ / "instance.key.partial";
  Socket file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(errno_error());
  (void)::fchmod(file.fd(), 0600);
  const std::string content = std::to_string(port) + "\n" + std::string(key) + "\n";
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto written = ::write(file.fd(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(errno_error());
    if (written == 0) {
      return std::unexpected(InstanceError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(file.release()) != 0) return std::unexpected(errno_error());
  if (::rename(partial.c_str(), key_path().c_str()) != 0) return std::unexpected(errno_error());
  return {};
}

std::expected<std::string, InstanceError> Instance::send(std::string_view request) const {
  if (request.find('\n') != std::string_view::npos) {
    return std::unexpected(own_error(Errc::invalid_input, "a request is one line"));
  }
  // Only a copy that holds the lock can answer; a key file left by one that
  // ended may name a port that another program listens on now.
  ORVO_TRY(held, held_elsewhere());
  if (!held) return std::unexpected(own_error(Errc::not_running, "no running copy holds the instance lock"));
  ORVO_TRY(key_file, detail::read_key_file(key_path()));

  const Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.valid()) return std::unexpected(errno_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(key_file.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return std::unexpected(errno_error());
  }
  set_socket_timeouts(connection.fd(), timing_.send_timeout);

  // The peer proves that it knows the key before anything else is sent.
  ORVO_TRY(client_nonce, detail::random_hex(32));
  ORVO_TRY_VOID(detail::send_all(connection.fd(), prefix_ + "hello " + client_nonce + "\n"));
  detail::LineReader reader(connection.fd());
  ORVO_TRY(proof_line, reader.next_line(no_preparation));
  const auto foreign = [] { return std::unexpected(own_error(Errc::invalid_data, "the channel is not the app's")); };
  const std::string proof_head = prefix_ + "proof ";
  if (!proof_line.starts_with(proof_head)) return foreign();
  const std::string_view proof = std::string_view(proof_line).substr(proof_head.size());
  const auto server_nonce = proof.substr(0, detail::kNonceHexDigits);
  if (proof.size() != detail::kNonceHexDigits + 1 + detail::kMacHexDigits || proof[detail::kNonceHexDigits] != ' ' ||
      !detail::is_lower_hex(server_nonce, detail::kNonceHexDigits)) {
    return foreign();
  }
  const auto expected_proof = running_copy_proof(key_file.key, prefix_, client_nonce, server_nonce);
  if (!detail::equals_constant_time(proof.substr(detail::kNonceHexDigits + 1), expected_proof)) return foreign();

  const auto mac = request_mac(key_file.key, prefix_, server_nonce, client_nonce, request);
  ORVO_TRY_VOID(detail::send_all(connection.fd(), mac + "\n" + prefix_ + std::string(request) + "\n"));

  ORVO_TRY(reply, reader.rest());
  if (!ferrule::ferrobase::support::is_valid_utf8(reply)) {
    return std::unexpected(own_error(Errc::invalid_data, "stream did not contain valid UTF-8"));
  }
  std::string_view first = reply;
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r') && reply.size() > first.size()) first.remove_suffix(1);
  const auto declined = declined_reply();
  if (first == std::string_view(declined).substr(0, declined.size() - 1)) {
    return std::unexpected(own_error(Errc::declined, "the running copy declined the request"));
  }
  if (!first.starts_with(prefix_)) return foreign();
  first.remove_prefix(prefix_.size());
  return std::string(first);
}

HandOver Instance::hand_over(std::string_view request) const {
  const auto deadline = clock_->now() + patience_;
  while (true) {
    auto reply = send(request);
    if (reply) return Answered{std::move(*reply)};
    const auto& error = reply.error();
    if (error.code == Errc::declined) return Declined{};
    if (error.code == Errc::not_running) return Vacated{};
    if (error.code == Errc::invalid_input) {
      log::warn(kTarget, "cannot hand the request over: {}", error.text);
      return NoAnswer{};
    }
    if (clock_->now() >= deadline) {
      log::warn(kTarget, "the running instance did not answer: {}", error.text);
      return NoAnswer{};
    }
    clock_->sleep_for(timing_.retry_interval, {});
  }
}

ClaimOutcome Instance::claim(std::string_view request, AcceptRequest accept, Wake wake) const {
  const auto deadline = clock_->now() + patience_;
  while (true) {
    auto attempt = try_lock();
    if (auto* failed = std::get_if<Failed>(&attempt)) {
      log::warn(kTarget, "cannot take the instance lock; running unguarded: {}", failed->error.text);
      return Primary{};
    }
    if (auto* locked = std::get_if<Locked>(&attempt)) {
      auto lock = std::move(locked->lock);
      if (auto listening = start_listening(lock, std::move(accept), std::move(wake)); !listening) {
        // The lock stays: a second copy on the same data is worse than later
        // starts that find this one deaf. A key file left by an earlier copy
        // goes, so that nobody is sent to a port that is not ours.
        std::error_code ignored;
        fs::remove(key_path(), ignored);
        log::warn(kTarget, "cannot listen for other launches; later starts cannot reach this copy: {}",
                  listening.error().text);
      }
      return Primary{std::move(lock)};
    }
    const auto handed = hand_over(request);
    if (std::holds_alternative<Answered>(handed)) return HandedOver{};
    if (!std::holds_alternative<Vacated>(handed)) return NotAnswered{};
    // The running copy ended while this start waited: take the lock after all.
    if (clock_->now() >= deadline) {
      log::warn(kTarget, "the running instance did not answer: it ended while this start waited");
      return NotAnswered{};
    }
  }
}

std::expected<void, InstanceError> Instance::start_listening(InstanceLock& lock, AcceptRequest accept,
                                                             Wake wake) const {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return std::unexpected(errno_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), SOMAXCONN) != 0) {
    return std::unexpected(errno_error());
  }
  ORVO_TRY(key, new_channel_key());
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(errno_error());
  }
  ORVO_TRY_VOID(publish_key(ntohs(address.sin_port), key));
  lock.published_key_ = key_path();
  try {
    lock.listener_ = std::make_unique<detail::Listener>(std::move(listener), *this, std::move(key), std::move(accept),
                                                        std::move(wake));
  } catch (const std::system_error& error) {
    return std::unexpected(InstanceError{error.code(), error.code().message()});
  }
  return {};
}

// [SECTION] the running copy's side of the channel

void Instance::serve(int listener_fd, std::string key, AcceptRequest accept, Wake wake, std::stop_token stop) const {
  // A listener whose accept keeps failing (no descriptors left, no memory)
  // pauses between attempts, doubling the pause up to a limit, instead of
  // spinning; the first success ends the back-off.
  std::chrono::milliseconds backoff{0};
  while (!stop.stop_requested()) {
    const int accepted = accept_connection_(listener_fd);
    if (accepted < 0) {
      const int error = errno;
      if (stop.stop_requested()) return;
      if (backoff.count() == 0) {
        log::warn(kTarget, "cannot accept launch requests: {}; trying again", detail::os_error(error).text);
        backoff = timing_.accept_backoff_first;
      } else {
        backoff = std::min(backoff * 2, timing_.accept_backoff_limit);
      }
      clock_->sleep_for(backoff, stop);
      continue;
    }
    backoff = std::chrono::milliseconds{0};
    const Socket connection(accepted);
    serve_connection(connection.fd(), key, accept, wake);
  }
}

void Instance::serve_connection(int connection_fd, std::string_view key, const AcceptRequest& accept,
                                const Wake& wake) const {
  const auto deadline = clock_->now() + timing_.serve_limit;
  const auto within_deadline = [&]() -> std::expected<void, InstanceError> {
    const auto left = deadline - clock_->now();
    if (left <= std::chrono::nanoseconds::zero()) return std::unexpected(own_error(Errc::invalid_data, "too slow"));
    set_socket_timeouts(connection_fd, std::max<std::chrono::nanoseconds>(left, std::chrono::milliseconds(1)));
    return {};
  };
  const auto refuse = [](std::string_view why) { log::debug(kTarget, "refused a launch request: {}", why); };

  detail::LineReader reader(connection_fd);
  auto hello = reader.next_line(within_deadline);
  if (!hello) return refuse(hello.error().text);
  const std::string hello_head = prefix_ + "hello ";
  if (!hello->starts_with(hello_head)) return refuse("not a hello");
  const auto client_nonce = std::string_view(*hello).substr(hello_head.size());
  if (!detail::is_lower_hex(client_nonce, detail::kNonceHexDigits)) return refuse("not a hello");

  auto server_nonce = detail::random_hex(32);
  if (!server_nonce) return refuse(server_nonce.error().text);
  const auto proof = running_copy_proof(key, prefix_, client_nonce, *server_nonce);
  if (auto ready = within_deadline(); !ready) return refuse(ready.error().text);
  if (!detail::send_all(connection_fd, prefix_ + "proof " + *server_nonce + " " + proof + "\n")) {
    return refuse("the proof could not be sent");
  }

  auto mac = reader.next_line(within_deadline);
  if (!mac) return refuse(mac.error().text);
  auto line = reader.next_line(within_deadline);
  if (!line) return refuse(line.error().text);
  std::string_view request = *line;
  while (request.ends_with('\r')) request.remove_suffix(1);
  if (!request.starts_with(prefix_)) return refuse("wrong prefix");
  request.remove_prefix(prefix_.size());
  // Nothing of the request is acted on before its MAC has matched.
  if (!detail::equals_constant_time(*mac, request_mac(key, prefix_, *server_nonce, client_nonce, request))) {
    return refuse("wrong MAC");
  }
  if (!ferrule::ferrobase::support::is_valid_utf8(request)) return refuse("not UTF-8");

  std::string reply;
  if (accept(request)) {
    if (wake) wake();
    reply = accepted_reply();
  } else {
    reply = declined_reply();
  }
  (void)detail::send_all(connection_fd, reply);
}

}  // namespace framework::instance
