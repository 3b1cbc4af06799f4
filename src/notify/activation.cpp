#include "src/notify/activation.h"

#include <deque>
#include <mutex>

#include "src/paths/data_dirs.h"
#include "src/target/target.h"

namespace orvo::notify {

namespace {

struct Receiver {
  std::mutex mutex;
  ActivationHandler handler;
  std::deque<ToastActivation> waiting;
};

Receiver& receiver() {
  static Receiver instance;
  return instance;
}

}  // namespace

std::string activation_arguments(const ToastActivation& activation) {
  using target::percent_encode;
  std::string text = "action=" + percent_encode(activation.action) + "&account=" + percent_encode(activation.account) +
                     "&chat=" + percent_encode(activation.chat) + "&message=" + percent_encode(activation.message);
  if (activation.text) text += "&text=" + percent_encode(*activation.text);
  return text;
}

std::optional<ToastActivation> parse_activation_arguments(std::string_view text) {
  ToastActivation activation;
  bool has_action = false;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto key = piece.substr(0, equals);
    auto value = target::percent_decode(piece.substr(equals + 1));
    if (key == "action") {
      activation.action = std::move(value);
      has_action = !activation.action.empty();
    } else if (key == "account") {
      activation.account = std::move(value);
    } else if (key == "chat") {
      activation.chat = std::move(value);
    } else if (key == "message") {
      activation.message = std::move(value);
    } else if (key == "text") {
      activation.text = std::move(value);
    } else {
      return std::nullopt;
    }
  }
  if (!has_action) return std::nullopt;
  if (!activation.account.empty() && !paths::is_safe_account_id(activation.account)) return std::nullopt;
  return activation;
}

void set_activation_handler(ActivationHandler handler) {
  auto& r = receiver();
  std::deque<ToastActivation> waiting;
  {
    const std::lock_guard lock(r.mutex);
    r.handler = handler;
    if (!handler) return;  // no receiver: activations wait for the next one
    waiting.swap(r.waiting);
  }
  for (auto& activation : waiting) handler(std::move(activation));
}

void deliver_activation(ToastActivation activation) {
  auto& r = receiver();
  ActivationHandler handler;
  {
    const std::lock_guard lock(r.mutex);
    if (!r.handler) {
      r.waiting.push_back(std::move(activation));
      return;
    }
    handler = r.handler;
  }
  handler(std::move(activation));
}

bool ensure_activator() {
  // The desktop notification service delivers answers to the process that
  // showed the notification; no later process is started for them.
  return false;
}

}  // namespace orvo::notify
