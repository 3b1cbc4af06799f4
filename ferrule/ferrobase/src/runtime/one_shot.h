// one_shot.h - one value handed from one task (or thread) to another, once.
//
//   auto [sender, receiver] = make_one_shot<Answer>(executor);
//   ... sender.send(answer);         // or drop the sender: the hand-over closes empty
//   const auto outcome = co_await receiver.wait();
//   std::optional<Answer> answer = receiver.take();
//
// The receiver waits for the value or for the sender's end; take() then
// says which. A value that has arrived stays takeable even when the wait
// was cancelled, so a caller that gave up can still see a late-but-ready
// value.
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_ONE_SHOT_H
#define FERRULE_FERROBASE_SRC_RUNTIME_ONE_SHOT_H

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::ferrobase::runtime {

namespace detail {
/// The shared state of one hand-over.
template <class T>
struct OneShotState {
  explicit OneShotState(const asio::any_io_executor& executor) : done(executor) {}
  std::mutex mutex;
  std::optional<T> value;
  bool receiver_gone = false;
  /// Fired when the value is set or the sender ends without one.
  Event done;
};
}  // namespace detail

/// The sending end. Move-only; dropped unsent, it closes the hand-over.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) noexcept : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  /// Hands `value` over. Returns it back when the receiver is gone (or the
  /// sender was already used), so the caller can tell nobody took it.
  std::optional<T> send(T value) {
    if (!state_) return std::optional<T>(std::move(value));
    const auto state = std::move(state_);
    {
      const std::lock_guard lock(state->mutex);
      if (state->receiver_gone) {
        state->done.fire();
        return std::optional<T>(std::move(value));
      }
      state->value.emplace(std::move(value));
    }
    state->done.fire();
    return std::nullopt;
  }

  /// Whether this sender can still send.
  [[nodiscard]] bool is_open() const noexcept { return state_ != nullptr; }

 private:
  void close() noexcept {
    if (!state_) return;
    state_->done.fire();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

/// The receiving end. Move-only; dropped, it tells the sender nobody waits.
template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) noexcept : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  /// Reached once the value is there or the sender has ended; Cancelled
  /// when the waiting task is cancelled first.
  [[nodiscard]] support::Task<WaitOutcome> wait() const { return state_->done.wait(); }
  /// The value when it has arrived (once); none otherwise.
  [[nodiscard]] std::optional<T> take() {
    const std::lock_guard lock(state_->mutex);
    auto out = std::move(state_->value);
    state_->value.reset();
    return out;
  }
  /// Whether a value waits to be taken.
  [[nodiscard]] bool has_value() const {
    const std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

/// A new hand-over whose event bookkeeping runs on `executor`.
template <class T>
[[nodiscard]] std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot(const asio::any_io_executor& executor) {
  auto state = std::make_shared<detail::OneShotState<T>>(executor);
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_ONE_SHOT_H
