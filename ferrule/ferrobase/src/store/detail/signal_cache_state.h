// signal_cache_state.h - the Signal cache's maps, marks and locks (private
// to the cache's implementation files).
#ifndef FERRULE_FERROBASE_SRC_STORE_DETAIL_SIGNAL_CACHE_STATE_H
#define FERRULE_FERROBASE_SRC_STORE_DETAIL_SIGNAL_CACHE_STATE_H

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/src/store/signal_cache.h"

namespace ferrobase::store::detail {

struct SessionPresent {
  std::shared_ptr<const SessionRecord> record;
};
struct SessionAbsent {};
struct SessionCheckedOut {
  bool had_record = false;
  std::shared_ptr<const SessionRecord> retained;
  std::uint64_t checkout_id = 0;
};
using SessionEntry = std::variant<SessionPresent, SessionAbsent, SessionCheckedOut>;
using IdentityValue = std::optional<std::shared_ptr<const Bytes>>;
using SenderKeyValue = std::optional<std::shared_ptr<const SenderKeyRecord>>;

constexpr std::size_t kEvictionLogSize = 64;

Epoch random_epoch();

/// One keyed map with its marks, eviction log and user index.
template <class V>
struct CacheMap {
  std::deque<std::pair<std::uint64_t, std::string>> eviction_log;
  std::unordered_map<std::string, V> table;
  std::unordered_set<std::uint64_t> user_index;
  std::uint64_t eviction_sequence = 0;
  std::uint64_t clear_sequence = 0;
  std::unordered_set<std::string> dirty;
  std::unordered_set<std::string> deleted;  // unused by the sender-key map
  std::unordered_set<std::string> prompt;
  std::shared_ptr<std::atomic<bool>> prompt_flag = std::make_shared<std::atomic<bool>>(false);
  Epoch epoch = random_epoch();
  std::uint64_t generation = 0;
  std::uint64_t checkout_counter = 1;

  /// Stores a value; a key new to the table adds its user hash.
  void put(const std::string& key, V value) {
    auto [it, inserted] = table.insert_or_assign(key, std::move(value));
    (void)it;
    if (inserted) user_index.insert(user_hash(address_user_part(key)));
  }

  void sync_prompt_flag() { prompt_flag->store(!prompt.empty()); }

  /// Whether `key` may have been evicted since eviction sequence `s`.
  [[nodiscard]] bool stale_since(std::uint64_t s, const std::string& key) const {
    if (s < clear_sequence) return true;
    if (eviction_sequence > s && eviction_sequence - s > kEvictionLogSize) return true;
    for (const auto& [seq, k] : eviction_log)
      if (seq > s && k == key) return true;
    return false;
  }

  /// Eviction down to `capacity` once the table exceeds the high-water mark.
  template <class IsAbsent, class IsPinned>
  void compact(std::size_t capacity, IsAbsent is_absent, IsPinned is_pinned) {
    const std::size_t high = capacity > 135 ? capacity + capacity / 8 : capacity + 16;
    if (user_index.size() > high && user_index.size() > table.size()) {
      user_index.clear();
      for (const auto& [k, v] : table) user_index.insert(user_hash(address_user_part(k)));
    }
    const std::size_t n = table.size();
    if (n <= high) return;
    const std::size_t pinned = dirty.size() + deleted.size();
    if (pinned >= n) return;
    const std::size_t quota = std::min(n - pinned, n - capacity);
    std::vector<std::string> victims;
    std::size_t absent_held = 0;
    victims.reserve(quota);
    std::vector<bool> victim_absent;
    for (const auto& [k, v] : table) {
      if (dirty.count(k) || deleted.count(k) || is_pinned(v)) continue;
      const bool absent = is_absent(v);
      if (victims.size() < quota) {
        victims.push_back(k);
        victim_absent.push_back(absent);
        if (absent) ++absent_held;
      } else if (absent) {
        for (std::size_t i = 0; i < victims.size(); ++i) {
          if (victim_absent[i]) continue;
          victims[i] = k;
          victim_absent[i] = true;
          ++absent_held;
          break;
        }
      }
      if (absent_held >= quota) break;
    }
    for (const auto& k : victims) {
      table.erase(k);
      ++eviction_sequence;
      if (eviction_log.size() >= kEvictionLogSize) eviction_log.pop_front();
      eviction_log.emplace_back(eviction_sequence, k);
    }
  }

  void clear_all() {
    const bool had = !table.empty();
    table.clear();
    user_index.clear();
    dirty.clear();
    deleted.clear();
    prompt.clear();
    prompt_flag->store(false);
    if (had) {
      ++eviction_sequence;
      clear_sequence = eviction_sequence;
    }
  }
};

struct QueuedPutBack {
  std::optional<SessionRecord> record;
  std::string key;
  std::uint64_t checkout_id = 0;
  std::uint64_t generation = 0;
  bool had_record = false;
  std::shared_ptr<std::atomic<bool>> completion;
};

struct IdentityChangeJournal {
  std::uint64_t next_sequence = 0;
  std::uint64_t floor = 0;
  std::uint64_t writers = 0;
  std::uint64_t window_start = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> changes;
};

}  // namespace ferrobase::store::detail

namespace ferrobase::store {

struct SignalCacheState {
  explicit SignalCacheState(std::size_t cap) : capacity(cap) {}

  std::size_t capacity;
  AsyncMutex flush_lock;
  AsyncMutex session_lock;
  detail::CacheMap<detail::SessionEntry> sessions;
  std::atomic<std::uint64_t> session_generation{0};
  std::mutex put_back_mutex;
  std::vector<detail::QueuedPutBack> put_back_queue;
  std::atomic<bool> put_back_queued{false};
  AsyncMutex identity_lock;
  detail::CacheMap<detail::IdentityValue> identities;
  std::mutex journal_mutex;
  detail::IdentityChangeJournal journal;
  AsyncMutex sender_key_map_lock;
  detail::CacheMap<detail::SenderKeyValue> sender_keys;
  AsyncMutex pending_lock;
  std::unordered_map<std::uint32_t, std::shared_ptr<const std::string>> pending_pre_keys;
  AsyncMutex lock_map_lock;
  std::unordered_map<std::string, std::shared_ptr<AsyncMutex>> name_locks;

  // [helpers shared by the implementation files]
  void apply_put_back_queue();
  void session_write(const std::string& key, SessionRecord record);
  void compact_sessions();
  void compact_identities();
  void compact_sender_keys();
  void journal_record(std::uint64_t hash);
  void journal_end();
  void journal_reset();
};

/// SignalCacheEntry::load_row: decodes a session row with the map's epoch;
/// an unreadable row is logged and read as no record.
std::optional<SessionRecord> load_session_row(const std::string& address, const std::optional<Bytes>& row,
                                              const Epoch& epoch);

}  // namespace ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_DETAIL_SIGNAL_CACHE_STATE_H
