// instance.h - at most one running copy of an application per user.
//
// The first copy takes an exclusive lock on "instance.lock" in its folder,
// listens on a loopback TCP port and publishes the port and a random channel
// key in "instance.key". Later starts find the lock taken and hand their
// request to the running copy over that channel, then end.
//
// Channel (one request and one reply per connection):
//   request  key "\n" prefix request "\n"
//   reply    prefix "ok\n" (accepted) or prefix-without-":" "!declined\n"
// A request with a wrong key, a wrong prefix, text that is not UTF-8, or one
// that arrives too slowly gets no reply: the connection is closed. Nothing
// received is looked at before the key has matched.
//
// Log target: "loomwork_instance".
#ifndef FRAMEWORK_INSTANCE_INSTANCE_H
#define FRAMEWORK_INSTANCE_INSTANCE_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace framework::instance {

/// Error kinds of the channel that are not system errors.
enum class Errc {
  invalid_input = 1,  ///< "a request is one line"
  invalid_data,       ///< a damaged key file, a foreign reply, a reply that is not UTF-8
  declined,           ///< "the running copy declined the request"
};
[[nodiscard]] const std::error_category& instance_category() noexcept;
[[nodiscard]] std::error_code make_error_code(Errc code) noexcept;

/// A failed operation: its kind (a system error or an Errc) and its text.
struct InstanceError {
  std::error_code code;
  std::string text;
};

/// The open lock file. Destroying it closes the file, releasing the lock.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) noexcept : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  int fd_;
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
/// The outcome of Instance::hand_over.
using HandOver = std::variant<Answered, Declined, NoAnswer>;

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

/// Time limits of the channel; tests shorten them.
struct ChannelTiming {
  std::chrono::milliseconds send_timeout{5000};  ///< a later start's receive and send time-outs
  std::chrono::milliseconds serve_limit{1000};   ///< how long the running copy waits for one request
  std::chrono::milliseconds retry_interval{100}; ///< pause between a later start's attempts
};

/// The settings of one guarded application.
class Instance {
 public:
  Instance(std::filesystem::path folder, std::string prefix, std::chrono::milliseconds patience,
           ChannelTiming timing = {});

  /// Takes the lock without waiting (creates the folder first).
  [[nodiscard]] LockAttempt try_lock() const;
  /// Writes the key file through a partial file renamed into place.
  [[nodiscard]] std::expected<void, InstanceError> publish_key(std::uint16_t port, std::string_view key) const;
  /// One attempt to hand `request` over; returns the reply text after the prefix.
  [[nodiscard]] std::expected<std::string, InstanceError> send(std::string_view request) const;
  /// Attempts until the patience is used up.
  [[nodiscard]] HandOver hand_over(std::string_view request) const;
  /// The whole start-up claim: the lock, else the hand-over of `request`.
  /// With the lock, starts the listener thread "loomwork-instance".
  [[nodiscard]] ClaimOutcome claim(std::string_view request, AcceptRequest accept, Wake wake) const;
  /// The listener loop: serves one connection at a time, forever. Takes
  /// ownership of `listener_fd`.
  void serve(int listener_fd, std::string key, AcceptRequest accept, Wake wake) const;

  [[nodiscard]] std::filesystem::path lock_path() const { return folder_ / "instance.lock"; }
  [[nodiscard]] std::filesystem::path key_path() const { return folder_ / "instance.key"; }
  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  /// The accepted and the declined reply, "\n" included.
  [[nodiscard]] std::string accepted_reply() const;
  [[nodiscard]] std::string declined_reply() const;

 private:
  std::filesystem::path folder_;
  std::string prefix_;
  std::chrono::milliseconds patience_;
  ChannelTiming timing_;
};

/// 64 lowercase hexadecimal digits from the system's random source.
[[nodiscard]] std::expected<std::string, InstanceError> new_channel_key();

/// Sets both time-outs of a connection, in milliseconds rounded up.
void set_socket_timeouts(int fd, std::chrono::nanoseconds timeout);

}  // namespace framework::instance

template <>
struct std::is_error_code_enum<framework::instance::Errc> : std::true_type {};

#endif  // FRAMEWORK_INSTANCE_INSTANCE_H
