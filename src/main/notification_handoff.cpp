#include "src/main/notification_handoff.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "src/main/single_instance.h"
#include "src/notify/activation.h"

namespace orvo::main {

namespace {

// An unbounded channel of answers, filled on the notification thread and
// read by the main thread.
class ActivationChannel {
 public:
  void send(notify::ToastActivation activation) {
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(activation));
    }
    ready_.notify_one();
  }
  std::optional<notify::ToastActivation> receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [this] { return !waiting_.empty(); })) return std::nullopt;
    auto activation = std::move(waiting_.front());
    waiting_.pop_front();
    return activation;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<notify::ToastActivation> waiting_;
};

}  // namespace

void run_notification_handoff(const std::filesystem::path& run_dir, HandoffSettings settings) {
  auto channel = std::make_shared<ActivationChannel>();
  notify::set_activation_handler(
      [channel](notify::ToastActivation activation) { channel->send(std::move(activation)); });
  const auto available = settings.ensure_activator ? settings.ensure_activator() : notify::ensure_activator();
  if (!available) return;
  auto limit = settings.first_wait;
  while (auto activation = channel->receive(limit)) {
    limit = settings.later_wait;
    const auto line = "notification " + notify::activation_arguments(*activation);
    if (auto sent = send_to_running_copy(run_dir, line); !sent) {
      const auto text = "Could not hand the notification to the running Orvo: " + sent.error().text + "\n";
      (void)std::fwrite(text.data(), 1, text.size(), stderr);
    }
  }
}

}  // namespace orvo::main
