// activation.h - answers to toast notifications, and their hand-over text.
//
// An activation is what the user did with a notification (opened it,
// replied, marked it read). Its text form, "&"-separated key=value pairs with
// percent-encoded values, is what a later start hands to the running copy
// after "notification ".
//
// Features:
//  [x] the activation text and its parser
//  [x] the process-wide activation handler, with activations queued until one is set
//  [ ] the desktop's notification activator (libnotify cannot start a process
//      for an answer: ensure_activator() reports it unavailable)
#ifndef SRC_NOTIFY_ACTIVATION_H
#define SRC_NOTIFY_ACTIVATION_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::notify {

/// One answer to a notification.
struct ToastActivation {
  std::string action;  ///< e.g. "open", "reply", "read"
  std::string account;
  std::string chat;
  std::string message;
  std::optional<std::string> text;  ///< typed reply text
  friend bool operator==(const ToastActivation&, const ToastActivation&) = default;
};

/// The activation text: "action=..&account=..&chat=..&message=..[&text=..]".
[[nodiscard]] std::string activation_arguments(const ToastActivation& activation);

/// Parses an activation text; nothing when it is not a valid activation (no
/// action, an unknown key, a piece without "=", or an account id that is not
/// a safe folder name).
[[nodiscard]] std::optional<ToastActivation> parse_activation_arguments(std::string_view text);

using ActivationHandler = std::function<void(ToastActivation)>;

/// Installs the process-wide receiver of activations, replacing the previous
/// one. Activations that arrived while none was installed are handed to it at
/// once, in arrival order, before this returns. An empty handler removes the
/// receiver, so that activations wait again.
void set_activation_handler(ActivationHandler handler);

/// Called by the notification layer for every activation (any thread).
void deliver_activation(ToastActivation activation);

/// Runs the one-time notification set-up on first use; whether a toast
/// activator is available.
[[nodiscard]] bool ensure_activator();

}  // namespace orvo::notify

#endif  // SRC_NOTIFY_ACTIVATION_H
