// in_flight_guards.h - work in flight per key (call signalling): a guard
// marks its key busy until it is released; releasing an old guard never
// clears a newer one made for the same key.
//
//   auto guard = registry->enter("call-id");
//   ...
//   guard.release();   // or let it go out of scope
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_IN_FLIGHT_GUARDS_H
#define FERRULE_SRC_CLIENT_REGISTRIES_IN_FLIGHT_GUARDS_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ferrule::client::registries {

class InFlightRegistry;

/// Holds one key busy. Move-only; released at its end.
class InFlightGuard {
 public:
  InFlightGuard() = default;
  InFlightGuard(std::shared_ptr<InFlightRegistry> registry, std::string key, std::shared_ptr<const int> handle)
      : registry_(std::move(registry)), key_(std::move(key)), handle_(std::move(handle)) {}
  InFlightGuard(InFlightGuard&&) noexcept = default;
  InFlightGuard& operator=(InFlightGuard&& other) noexcept {
    if (this != &other) {
      release();
      registry_ = std::move(other.registry_);
      key_ = std::move(other.key_);
      handle_ = std::move(other.handle_);
    }
    return *this;
  }
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  ~InFlightGuard() { release(); }

  /// Removes the key's entry when it still holds this guard's own handle.
  void release() noexcept;

 private:
  std::shared_ptr<InFlightRegistry> registry_;
  std::string key_;
  std::shared_ptr<const int> handle_;
};

class InFlightRegistry : public std::enable_shared_from_this<InFlightRegistry> {
 public:
  [[nodiscard]] static std::shared_ptr<InFlightRegistry> create() {
    return std::shared_ptr<InFlightRegistry>(new InFlightRegistry());
  }
  /// Marks `key` busy with a new handle (replacing an older one) and
  /// returns its guard.
  [[nodiscard]] InFlightGuard enter(std::string key);
  [[nodiscard]] bool contains(const std::string& key) const;
  [[nodiscard]] std::size_t size() const;

 private:
  friend class InFlightGuard;
  InFlightRegistry() = default;
  void remove_if_same(const std::string& key, const std::shared_ptr<const int>& handle) noexcept;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const int>> entries_;
};

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_IN_FLIGHT_GUARDS_H
