// install_once.h - a slot of the client that one component installs once and
// every task then reads, from any thread.
//
//   InstallOnce<MessageDispatcher> dispatcher;
//   auto installed = dispatcher.install(std::move(fresh));  // the first one wins
//   if (auto current = dispatcher.get()) ...
#ifndef FERRULE_SRC_CLIENT_INSTALL_ONCE_H
#define FERRULE_SRC_CLIENT_INSTALL_ONCE_H

#include <memory>
#include <mutex>
#include <utility>

namespace ferrule::client {

template <class T>
class InstallOnce {
 public:
  /// What is installed; null until something is.
  [[nodiscard]] std::shared_ptr<T> get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }
  /// Installs `value` unless something is installed; what is installed then.
  std::shared_ptr<T> install(std::shared_ptr<T> value) {
    const std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
    return value_;
  }
  /// Installs `value` when nothing is installed; false (nothing changed)
  /// otherwise.
  bool install_first(std::shared_ptr<T> value) {
    const std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_INSTALL_ONCE_H
