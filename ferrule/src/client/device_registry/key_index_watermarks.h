// key_index_watermarks.h - the newest verified key-index list time stamp of
// each user, so that an older signed list (a replay of a list the account
// has since replaced, still naming a device it removed) is refused.
//
//   if (watermarks.is_stale(user, list.timestamp)) refuse();
//   watermarks.note(user, list.timestamp);
//
// Bounded: at most `capacity` users; the user noted longest ago goes first.
// Only the registry's writers use it, under the device-topology lock.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_WATERMARKS_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_WATERMARKS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ferrule::client::device_registry {

/// As many users as the device-list cache holds by default.
inline constexpr std::size_t kKeyIndexWatermarkCapacity = 20'000;

class KeyIndexWatermarks {
 public:
  explicit KeyIndexWatermarks(std::size_t capacity = kKeyIndexWatermarkCapacity) : capacity_(capacity) {}

  /// Whether a list stamped `timestamp` is older than the newest verified
  /// one of `user` (an equal stamp is the same list again, not stale).
  [[nodiscard]] bool is_stale(std::string_view user, std::uint64_t timestamp) const;
  /// The newest verified stamp of `user`, 0 when none is noted.
  [[nodiscard]] std::uint64_t newest(std::string_view user) const;
  /// Notes a verified list of `user`; an older stamp never lowers the mark.
  void note(std::string_view user, std::uint64_t timestamp);
  [[nodiscard]] std::size_t size() const noexcept { return marks_.size(); }

 private:
  std::size_t capacity_;
  std::unordered_map<std::string, std::uint64_t> marks_;
  std::deque<std::string> order_;  // users in the order first noted
};

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_WATERMARKS_H
