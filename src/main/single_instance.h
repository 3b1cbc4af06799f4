// single_instance.h - the application's use of the single running copy: the
// name "orvo", the run folder, a patience of 3 seconds, the grammar of the
// requests of later starts, and the queue through which accepted requests
// reach the application state.
#ifndef SRC_MAIN_SINGLE_INSTANCE_H
#define SRC_MAIN_SINGLE_INSTANCE_H

#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/instance/instance.h"
#include "src/notify/activation.h"

namespace framework::shell {
class Waker;
}

namespace orvo::main {

namespace launch {
struct Show {
  friend bool operator==(const Show&, const Show&) = default;
};
struct ReloadThemes {
  friend bool operator==(const ReloadThemes&, const ReloadThemes&) = default;
};
struct Ping {
  friend bool operator==(const Ping&, const Ping&) = default;
};
/// Open the chat of a phone number's user JID, with an optional composer text.
struct Open {
  std::string target;
  std::optional<std::string> text;
  friend bool operator==(const Open&, const Open&) = default;
};
/// Offer a text for sharing.
struct Share {
  std::string text;
  friend bool operator==(const Share&, const Share&) = default;
};
/// An answer to a notification.
struct Notification {
  notify::ToastActivation answer;
  friend bool operator==(const Notification&, const Notification&) = default;
};
}  // namespace launch

/// A request of a later start that the running copy accepted.
using LaunchRequest =
    std::variant<launch::Show, launch::ReloadThemes, launch::Ping, launch::Open, launch::Share, launch::Notification>;

/// The request grammar: the text after "orvo:"; nothing declines it.
[[nodiscard]] std::optional<LaunchRequest> parse_launch_request(std::string_view text);

/// Accepted requests in arrival order; the listener thread appends, the
/// interface thread drains on every frame.
class LaunchQueue {
 public:
  void push(LaunchRequest request);
  [[nodiscard]] std::deque<LaunchRequest> drain();

 private:
  std::mutex mutex_;
  std::deque<LaunchRequest> requests_;
};

/// The outcome of claim_single_instance.
struct Primary {
  std::optional<framework::instance::InstanceLock> lock;  ///< absent: running unguarded
  std::shared_ptr<LaunchQueue> queue;
};
struct HandedOver {};
struct NotAnswered {};
using Claim = std::variant<Primary, HandedOver, NotAnswered>;

/// Takes the single-instance lock in `run_dir`, or hands `request` to the
/// running copy. The listener wakes `waker` after each accepted request.
[[nodiscard]] Claim claim_single_instance(const std::filesystem::path& run_dir, const framework::shell::Waker& waker,
                                          std::string_view request);

/// One attempt to deliver `request` to the running copy; the reply is dropped.
[[nodiscard]] std::expected<void, framework::instance::InstanceError> send_to_running_copy(
    const std::filesystem::path& run_dir, std::string_view request);

/// The application's instance settings for `run_dir`.
[[nodiscard]] framework::instance::Instance orvo_instance(const std::filesystem::path& run_dir);

}  // namespace orvo::main

#endif  // SRC_MAIN_SINGLE_INSTANCE_H
