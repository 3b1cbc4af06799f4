// set_once.h - a slot that several tasks may race to fill: the first
// completed store wins, later stores are dropped, and a reader sees either
// nothing or the complete value.
//
//   SetOnce<std::string> slot;
//   slot.store("2:47DEQpj8");            // true: this store filled it
//   std::optional<std::string> v = slot.load();
#ifndef FERRULE_SRC_SEND_SET_ONCE_H
#define FERRULE_SRC_SEND_SET_ONCE_H

#include <mutex>
#include <optional>
#include <utility>

namespace ferrule::send {

template <class T>
class SetOnce {
 public:
  /// A copy of the value, or none while the slot is empty.
  [[nodiscard]] std::optional<T> load() const {
    const std::lock_guard hold(mutex_);
    return value_;
  }
  /// Fills the slot unless it is filled; whether this store filled it.
  bool store(T value) {
    const std::lock_guard hold(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_SET_ONCE_H
