// instance.h - at most one running copy of an application per user.
//
// The first copy takes an exclusive lock on "instance.lock" in its folder,
// listens on a loopback TCP port and publishes the port and a random channel
// key in "instance.key" (readable by the user only). Later starts find the
// lock taken and hand their request to the running copy over that channel,
// then end. The key never travels over the channel: both sides prove that
// they know it with HMAC-SHA-256 over fresh nonces.
//
// Channel (one request and one reply per connection; "H(..)" is the lowercase
// hexadecimal HMAC-SHA-256 keyed with the channel key, "nc"/"ns" are 32 fresh
// random bytes of the later start / the running copy, in hexadecimal):
//   later start   prefix "hello " nc "\n"
//   running copy  prefix "proof " ns " " H("running-copy" prefix nc ns) "\n"
//   later start   H("later-start" prefix ns nc request) "\n" prefix request "\n"
//   running copy  prefix "ok\n" (accepted) or prefix-without-":" "!declined\n"
// The later start sends its request only after the running copy's proof
// checked out, and only while another process holds the lock: a stale key
// file naming a port that some other program now listens on learns nothing.
// The running copy answers a request only when its MAC checks out; anything
// else (wrong MAC, wrong prefix, not UTF-8, too slow, too long) is closed
// without a reply. Nothing of a request is acted on before its MAC matched.
//
// The lock object owns the listener: destroying it stops the listener
// thread, removes the key file and then releases the lock.
//
// Log target: "loomwork_instance".
#ifndef FRAMEWORK_INSTANCE_INSTANCE_H
#define FRAMEWORK_INSTANCE_INSTANCE_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "ferrule/ferrobase/support/io_error.h"

namespace framework::instance {

/// Error kinds of the channel that are not system errors.
enum class Errc {
  invalid_input = 1,  ///< "a request is one line"
  invalid_data,       ///< a damaged key file, a foreign or unproven reply, a reply that is not UTF-8
  declined,           ///< "the running copy declined the request"
  not_running,        ///< no other process holds the lock: nobody can answer
};
[[nodiscard]] const std::error_category& instance_category() noexcept;
[[nodiscard]] std::error_code make_error_code(Errc code) noexcept;

/// A failed operation: the program's I/O error, whose code is a system error
/// or an Errc, with its text.
using InstanceError = ferrule::ferrobase::support::IoError;

/// How the instance code sees time. The default is the steady clock and a
/// real sleep; tests drive their own.
class InstanceClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~InstanceClock() = default;
  [[nodiscard]] virtual time_point now() = 0;
  /// Blocks the calling thread for `duration`, or until `stop` is requested.
  virtual void sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};
/// The steady clock with real sleeps; shared by every Instance that is given none.
[[nodiscard]] std::shared_ptr<InstanceClock> steady_instance_clock();

/// Accepts one connection on a listening socket: the new socket, or -1 with
/// errno set. The default is accept4 with SOCK_CLOEXEC.
using AcceptConnection = std::function<int(int listener_fd)>;

/// Time limits of the channel; tests shorten them.
struct ChannelTiming {
  std::chrono::milliseconds send_timeout{5000};  ///< a later start's receive and send time-outs
  std::chrono::milliseconds serve_limit{1000};   ///< how long the running copy waits for one request
  std::chrono::milliseconds retry_interval{100}; ///< pause between a later start's attempts
  std::chrono::milliseconds accept_backoff_first{10};   ///< pause after the first failed accept in a row
  std::chrono::milliseconds accept_backoff_limit{2000}; ///< the pause doubles up to this
};

/// What an Instance runs against; empty members take the real ones.
struct InstanceHooks {
  std::shared_ptr<InstanceClock> clock;
  AcceptConnection accept_connection;
};

namespace detail {
class Listener;
}

/// The held lock file and, for a copy that listens, its listener thread and
/// key file. Destroying it stops the listener, removes the key file it
/// published and then closes the lock file, releasing the lock.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) noexcept;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  /// True while a listener serves later starts for this copy.
  [[nodiscard]] bool listening() const noexcept { return listener_ != nullptr; }

 private:
  friend class Instance;
  void release() noexcept;

  int fd_ = -1;
  std::unique_ptr<detail::Listener> listener_;
  std::filesystem::path published_key_;  ///< empty: this copy published none
};

struct Locked {
  InstanceLock lock;
};
struct Busy {};
struct Failed {
  InstanceError error;
};
/// The outcome of Instance::try_lock.
using LockAttempt = std::variant<Locked, Busy, Failed>;

struct Answered {
  std::string reply;  ///< the reply text after the prefix, normally "ok"
};
struct Declined {};
struct NoAnswer {};
/// The lock holder went away while the request waited: the lock is free.
struct Vacated {};
/// The outcome of Instance::hand_over.
using HandOver = std::variant<Answered, Declined, NoAnswer, Vacated>;

/// This process is the running copy; without a lock it runs unguarded.
struct Primary {
  std::optional<InstanceLock> lock;
};
/// Another copy accepted the request.
struct HandedOver {};
/// Another copy holds the lock but declined, or did not answer in time.
struct NotAnswered {};
/// The outcome of Instance::claim.
using ClaimOutcome = std::variant<Primary, HandedOver, NotAnswered>;

/// The application's request grammar: given the request text after the
/// prefix, keeps the request and returns true, or returns false to decline.
/// Called on the listener thread.
using AcceptRequest = std::function<bool(std::string_view request)>;
/// Wakes the application after a request was kept. Called on the listener thread.
using Wake = std::function<void()>;

/// The settings of one guarded application.
class Instance {
 public:
  Instance(std::filesystem::path folder, std::string prefix, std::chrono::milliseconds patience,
           ChannelTiming timing = {}, InstanceHooks hooks = {});

  /// Takes the lock without waiting (creates the folder first).
  [[nodiscard]] LockAttempt try_lock() const;
  /// Whether another process holds the lock now (the lock is not taken).
  /// A missing lock file counts as not held.
  [[nodiscard]] std::expected<bool, InstanceError> held_elsewhere() const;
  /// Writes the key file through a partial file renamed into place.
  [[nodiscard]] std::expected<void, InstanceError> publish_key(std::uint16_t port, std::string_view key) const;
  /// One attempt to hand `request` over; returns the reply text after the
  /// prefix. Fails with Errc::not_running, before touching the key file or the
  /// network, when no other process holds the lock.
  [[nodiscard]] std::expected<std::string, InstanceError> send(std::string_view request) const;
  /// Attempts until the patience is used up, or until the lock is found free.
  [[nodiscard]] HandOver hand_over(std::string_view request) const;
  /// The whole start-up claim: the lock, else the hand-over of `request`;
  /// when the lock holder ends while this start waits, this start takes the
  /// lock after all. With the lock, starts the listener thread
  /// "loomwork-instance"; when the listener cannot start, the lock is kept
  /// (later starts then find a copy that does not answer).
  [[nodiscard]] ClaimOutcome claim(std::string_view request, AcceptRequest accept, Wake wake) const;
  /// The listener loop: serves one connection at a time until `stop` is
  /// requested. Does not take ownership of `listener_fd`.
  void serve(int listener_fd, std::string key, AcceptRequest accept, Wake wake, std::stop_token stop) const;

  [[nodiscard]] std::filesystem::path lock_path() const { return folder_ / "instance.lock"; }
  [[nodiscard]] std::filesystem::path key_path() const { return folder_ / "instance.key"; }
  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  /// The accepted and the declined reply, "\n" included.
  [[nodiscard]] std::string accepted_reply() const;
  [[nodiscard]] std::string declined_reply() const;

 private:
  [[nodiscard]] std::expected<void, InstanceError> start_listening(InstanceLock& lock, AcceptRequest accept,
                                                                   Wake wake) const;
  void serve_connection(int connection_fd, std::string_view key, const AcceptRequest& accept,
                        const Wake& wake) const;

  std::filesystem::path folder_;
  std::string prefix_;
  std::chrono::milliseconds patience_;
  ChannelTiming timing_;
  std::shared_ptr<InstanceClock> clock_;
  AcceptConnection accept_connection_;
};

/// 64 lowercase hexadecimal digits from the system's random source.
[[nodiscard]] std::expected<std::string, InstanceError> new_channel_key();

/// The running copy's proof for a later start's nonce: H("running-copy" prefix nc ns).
[[nodiscard]] std::string running_copy_proof(std::string_view key, std::string_view prefix,
                                             std::string_view client_nonce, std::string_view server_nonce);
/// A later start's MAC over its request: H("later-start" prefix ns nc request).
[[nodiscard]] std::string request_mac(std::string_view key, std::string_view prefix, std::string_view server_nonce,
                                      std::string_view client_nonce, std::string_view request);

/// Sets both time-outs of a connection, in milliseconds rounded up.
void set_socket_timeouts(int fd, std::chrono::nanoseconds timeout);

}  // namespace framework::instance

template <>
struct std::is_error_code_enum<framework::instance::Errc> : std::true_type {};

#endif  // FRAMEWORK_INSTANCE_INSTANCE_H
