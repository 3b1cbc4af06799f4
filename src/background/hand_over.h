// hand_over.h - how a background thread hands its outcome to the interface.
//
// Every background thread of the application follows one pattern: the
// starter moves its inputs, a reply channel (or a result slot, or a
// once-only cell) and a clone of the window's Waker into the thread; the
// thread does one job, hands the outcome over, wakes the window and ends.
// A send to a receiver that is gone is not an error: the outcome is dropped.
#ifndef SRC_BACKGROUND_HAND_OVER_H
#define SRC_BACKGROUND_HAND_OVER_H

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "framework/shell/waker.h"

namespace orvo::background {

// [SECTION] reply channel

template <class T>
struct ReplyQueue {
  std::mutex mutex;
  std::deque<T> items;
  bool receiver_alive = true;
};

/// The sending end of a reply channel; copyable.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyQueue<T>> queue) : queue_(std::move(queue)) {}
  /// Queues `value`; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    const std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return false;
    queue_->items.push_back(std::move(value));
    return true;
  }

 private:
  std::shared_ptr<ReplyQueue<T>> queue_;
};

/// The receiving end, polled by the interface on its frames.
template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<ReplyQueue<T>> queue) : queue_(std::move(queue)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver() {
    if (!queue_) return;
    const std::lock_guard lock(queue_->mutex);
    queue_->receiver_alive = false;
    queue_->items.clear();
  }
  /// The next outcome, if one arrived.
  [[nodiscard]] std::optional<T> try_receive() {
    const std::lock_guard lock(queue_->mutex);
    if (queue_->items.empty()) return std::nullopt;
    T value = std::move(queue_->items.front());
    queue_->items.pop_front();
    return value;
  }

 private:
  std::shared_ptr<ReplyQueue<T>> queue_;
};

template <class T>
[[nodiscard]] std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto queue = std::make_shared<ReplyQueue<T>>();
  return {ReplySender<T>(queue), ReplyReceiver<T>(queue)};
}

// [SECTION] result slot and once-only cell

/// A lock-protected slot whose content is replaced whole.
template <class T>
class ResultSlot {
 public:
  void replace(T value) {
    std::optional<T> old;
    const std::lock_guard lock(mutex_);
    old = std::exchange(value_, std::move(value));
  }
  [[nodiscard]] std::optional<T> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  [[nodiscard]] std::optional<T> peek() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

/// A cell filled at most once; later fills are ignored.
template <class T>
class OnceCell {
 public:
  /// Stores `value` when the cell is empty; false when it was filled already.
  bool set(T value) {
    const std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  [[nodiscard]] std::optional<T> get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// [SECTION] threads

/// Starts a thread with a name (short lower-case words joined by "-"); an
/// empty name leaves it unnamed.
[[nodiscard]] std::thread spawn_named(std::string name, std::function<void()> body);

/// The common body: runs `job`, sends its outcome, wakes the window.
template <class T>
void run_job(const std::function<T()>& job, const ReplySender<T>& reply, const framework::shell::Waker& waker) {
  reply.send(job());
  waker.wake();
}

/// Starts a named thread that runs `job` once and hands its outcome over.
template <class T>
[[nodiscard]] std::thread start_job_thread(std::string name, std::function<T()> job, ReplySender<T> reply,
                                           framework::shell::Waker waker) {
  return spawn_named(std::move(name), [job = std::move(job), reply = std::move(reply), waker = std::move(waker)] {
    run_job<T>(job, reply, waker);
  });
}

}  // namespace orvo::background

#endif  // SRC_BACKGROUND_HAND_OVER_H
