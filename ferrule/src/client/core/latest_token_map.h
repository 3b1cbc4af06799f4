// latest_token_map.h - latest-wins tokens per key: issuing a token for a
// key makes every earlier token for that key stale, so that a task started
// for an older request can tell that a newer one has superseded it.
//
//   auto issued = tokens.issue(/*enabled=*/true, call_id);
//   ... later, in the task ...
//   if (issued && !issued->token->is_live()) return;  // superseded
//
// The keys come from the network (call ids and the like), so the map is
// bounded: at kMaxKeys it first forgets the keys whose token nobody holds
// any more; if every token is still held, it supersedes the oldest one
// (its holder sees it as stale and gives up) and logs a warning under
// "ferrule::client::core". Thread-safe; the lock is held only for the map
// update.
#ifndef FERRULE_SRC_CLIENT_CORE_LATEST_TOKEN_MAP_H
#define FERRULE_SRC_CLIENT_CORE_LATEST_TOKEN_MAP_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ferrule::client::core {

/// One issued token: live until a newer token for its key is issued.
class LatestToken {
 public:
  /// False once a newer token for the same key has been issued.
  [[nodiscard]] bool is_live() const noexcept { return token_live_.load(); }
  /// Called by the map only.
  void supersede() noexcept { token_live_.store(false); }

 private:
  std::atomic<bool> token_live_{true};
};

class LatestTokenMap {
 public:
  /// Keys held at most (see the header comment for what happens when full).
  static constexpr std::size_t kMaxKeys = 4096;

  struct Issued {
    std::string key;
    std::shared_ptr<LatestToken> token;
  };

  /// None (and nothing changes) when `enabled` is false. Otherwise a new
  /// live token for `key`, which supersedes the key's previous token.
  [[nodiscard]] std::optional<Issued> issue(bool enabled, std::string_view key);

  /// The number of keys held.
  [[nodiscard]] std::size_t size() const;

 private:
  struct Slot {
    std::shared_ptr<LatestToken> token;
    std::uint64_t issued_at = 0;  // issue order, to find the oldest
  };
  /// Lock held, map full: makes room for one key.
  void make_room();

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Slot> tokens_;
  std::uint64_t issued_ = 0;
};

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_LATEST_TOKEN_MAP_H
