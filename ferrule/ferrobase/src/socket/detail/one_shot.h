// one_shot.h - a value handed over once between tasks (or threads).
//
//   auto slot = std::make_shared<OneShotSlot<int>>(executor);
//   OneShotSender<int> sender(slot);      // give to the producer
//   ... sender.send(42);                  // or drop it: the slot closes empty
//   co_await slot->event.wait();
//   std::optional<int> value = slot->take();
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_ONE_SHOT_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_ONE_SHOT_H

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::socket::detail {

/// An event that fires once; a task waits for it. Safe to fire from any
/// thread; one waiter at a time.
class OneShotEvent {
 public:
  explicit OneShotEvent(const asio::any_io_executor& executor);
  ~OneShotEvent();
  OneShotEvent(const OneShotEvent&) = delete;
  OneShotEvent& operator=(const OneShotEvent&) = delete;

  void fire();
  [[nodiscard]] bool has_fired() const;
  /// Returns once the event has fired.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The shared state of a one-shot hand-over: a value or nothing, then the event.
template <class T>
struct OneShotSlot {
  explicit OneShotSlot(const asio::any_io_executor& executor) : event(executor) {}

  void set(T v) {
    {
      const std::lock_guard lock(mutex);
      value.emplace(std::move(v));
    }
    event.fire();
  }
  /// The value, once the event fired; empty when the sender closed without one.
  [[nodiscard]] std::optional<T> take() {
    const std::lock_guard lock(mutex);
    auto out = std::move(value);
    value.reset();
    return out;
  }

  std::mutex mutex;
  std::optional<T> value;
  OneShotEvent event;
};

/// The sending end: sends once; released unsent, it closes the slot empty.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<OneShotSlot<T>> slot) noexcept : slot_(std::move(slot)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  void send(T value) {
    if (!slot_) return;
    slot_->set(std::move(value));
    slot_.reset();
  }
  void close() noexcept {
    if (!slot_) return;
    slot_->event.fire();
    slot_.reset();
  }

 private:
  std::shared_ptr<OneShotSlot<T>> slot_;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_ONE_SHOT_H
