// signal_cache_state.h - the Signal cache's maps, marks and locks (private
// to the cache's implementation files).
#ifndef FERRULE_FERROBASE_SRC_STORE_DETAIL_SIGNAL_CACHE_STATE_H
#define FERRULE_FERROBASE_SRC_STORE_DETAIL_SIGNAL_CACHE_STATE_H

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/src/store/detail/session_waiter.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/async_hold.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::store::detail {

/// A cached record. The map owns it (mutable, so that a checkout may move
/// it out when the map holds the only reference) and shares it with
/// readers as const; a record shared with anyone is never changed.
struct SessionPresent {
  std::shared_ptr<SessionRecord> record;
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

/// A store call's result as the cache's: a failure becomes a Store error
/// naming `operation`, with the store's error as its cause.
template <class T>
[[nodiscard]] CacheResult<T> from_store(StoreResult<T>&& result, std::string_view operation) {
  if (!result) return std::unexpected(SignalCacheError::store(operation, std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

constexpr std::size_t kEvictionLogSize = 64;
constexpr std::size_t kJournalSize = 1024;

[[nodiscard]] Epoch random_epoch();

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
    const bool inserted = table.insert_or_assign(key, std::move(value)).second;
    if (inserted) user_index.insert(user_hash(address_user_part(key)));
  }

  void sync_prompt_flag() { prompt_flag->store(!prompt.empty()); }

  /// Whether `key` may have been evicted since eviction sequence `s`.
  [[nodiscard]] bool stale_since(std::uint64_t s, const std::string& key) const {
    if (s < clear_sequence) return true;
    if (eviction_sequence > s && eviction_sequence - s > kEvictionLogSize) return true;
    return std::any_of(eviction_log.begin(), eviction_log.end(),
                       [&](const auto& logged) { return logged.first > s && logged.second == key; });
  }

  /// Eviction down to `capacity` once the table exceeds the high-water
  /// mark (capacity plus the larger of 16 and capacity / 8): clean entries
  /// only, absent ones first; present ones in the table's own order.
  template <class IsAbsent, class IsPinned>
  void compact(std::size_t capacity, IsAbsent is_absent, IsPinned is_pinned) {
    const std::size_t slack = std::max<std::size_t>(16, capacity / 8);
    const std::size_t high = capacity > SIZE_MAX - slack ? SIZE_MAX : capacity + slack;
    if (user_index.size() > high && user_index.size() > table.size()) rebuild_user_index();
    const std::size_t n = table.size();
    if (n <= high) return;
    const std::size_t pinned = dirty.size() > SIZE_MAX - deleted.size() ? SIZE_MAX : dirty.size() + deleted.size();
    if (pinned >= n) return;
    const std::size_t want = std::min(n - capacity, n - pinned);
    // Candidates: the preferred (absent) ones in front, [0, preferred).
    std::vector<std::string> victims;
    victims.reserve(want);
    std::size_t preferred = 0;
    for (const auto& [k, v] : table) {
      if (preferred >= want) break;
      if (dirty.contains(k) || deleted.contains(k) || is_pinned(v)) continue;
      const bool absent = is_absent(v);
      if (victims.size() < want) {
        victims.push_back(k);
        if (absent) std::swap(victims[preferred++], victims.back());
      } else if (absent) {
        // Full: an absent entry takes the place of the first present one.
        victims[preferred++] = k;
      }
    }
    for (const auto& k : victims) {
      table.erase(k);
      ++eviction_sequence;
      if (eviction_log.size() >= kEvictionLogSize) eviction_log.pop_front();
      eviction_log.emplace_back(eviction_sequence, k);
    }
  }

  /// Removes every entry that is neither pinned (checked out) nor carrying
  /// an unflushed change (dirty or deleted), which the next flush needs.
  /// The marks stay; the user index is rebuilt.
  template <class IsPinned>
  void drop_idle(IsPinned is_pinned) {
    const std::size_t removed = std::erase_if(table, [&](const auto& item) {
      return !is_pinned(item.second) && !dirty.contains(item.first) && !deleted.contains(item.first);
    });
    if (removed > 0) {
      ++eviction_sequence;
      clear_sequence = eviction_sequence;
    }
    rebuild_user_index();
  }

  void rebuild_user_index() {
    user_index.clear();
    for (const auto& [k, v] : table) user_index.insert(user_hash(address_user_part(k)));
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

/// The core take of one session key (the session lock is held by the
/// caller): a fresh checkout id either way, and the entry turned into
/// CheckedOut unless it is missing or already checked out.
struct Take {
  enum class Kind : std::uint8_t { Miss, Record, NoRecord, AlreadyCheckedOut } kind = Kind::Miss;
  std::optional<SessionRecord> record;
  std::uint64_t checkout_id = 0;
  std::uint64_t generation = 0;
};
[[nodiscard]] Take take_for_checkout(CacheMap<SessionEntry>& map, const std::string& key);
/// The grant of a Record or NoRecord take.
[[nodiscard]] CheckoutGrant grant_of(Take&& take);

struct QueuedPutBack {
  std::optional<SessionRecord> record;
  std::string key;
  std::uint64_t checkout_id = 0;
  std::uint64_t generation = 0;
  bool had_record = false;
  std::shared_ptr<std::atomic<bool>> completion;
};

/// The identity change log: the user hashes of the latest identity
/// changes with their sequence numbers (see SignalCache::change_log()).
struct ChangeLog {
  std::uint64_t last_seq = 0;
  std::uint64_t valid_from = 0;
  std::uint64_t in_flight = 0;
  std::uint64_t window_start = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> entries;  // (sequence, user hash), oldest first
};

}  // namespace ferrule::ferrobase::store::detail

namespace ferrule::ferrobase::store {

struct SignalCacheState;

/// Keeps one identity change (or wipe) counted as in flight in the change
/// log; dropping it lowers the count. Move-only; may be dropped anywhere.
class ChangeLogGuard {
 public:
  explicit ChangeLogGuard(SignalCacheState& state) noexcept : state_(&state) {}
  ChangeLogGuard(ChangeLogGuard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  ChangeLogGuard& operator=(ChangeLogGuard&&) = delete;
  ChangeLogGuard(const ChangeLogGuard&) = delete;
  ChangeLogGuard& operator=(const ChangeLogGuard&) = delete;
  ~ChangeLogGuard();

 private:
  SignalCacheState* state_;
};

// Which lock guards what, and in which order locks are taken.
//
//   lock                  kind     guards
//   flush_lock            async    no data: one flush or discard at a time
//   session_lock          async    sessions, session_waiters, session_hold
//   put_back_mutex        thread   put_back_queue, and put_back_queued's
//                                  false -> true and true -> false steps
//   identity_lock         async    identities
//   change_log_mutex      thread   change_log
//   sender_key_map_lock   async    sender_keys
//   pending_lock          async    pending_pre_keys
//   lock_map_lock         async    name_locks
//   SessionWaiter mutex   thread   one waiter's outcome and continuation
//   (none: atomics)                session_generation, put_back_queued
//                                  (read without the mutex as a hint), the
//                                  maps' prompt flags; `capacity`, the wait
//                                  settings and the test seam never change
//
// Order: flush_lock first; then at most one map lock at a time, except
// session_lock -> pending_lock (flush, pre-key verdicts) and a sender-key
// name lock -> sender_key_map_lock (delete_sender_key). Thread mutexes are
// taken inside, never around, an async lock: session_lock -> put_back_mutex
// -> SessionWaiter mutex (a queued put-back serves its waiters),
// session_lock -> SessionWaiter mutex, identity_lock -> change_log_mutex.
// Taken alone: put_back_mutex by a put-back that finds session_lock busy,
// change_log_mutex by discard and by a ChangeLogGuard's drop (before and after flush_lock), a SessionWaiter
// mutex by its time-out and by the waiting task itself. Thread mutexes are
// never held across a suspension.
//
// The session lock is only ever held through session_hold_of(): the hold
// it gives applies the queued put-backs when taken and again when let go
// (drain_put_backs). A put-back that finds the lock busy queues itself and
// then tries the lock once more. Together these leave no moment in which a
// queued put-back has nobody to apply it: either the put-back's second try
// gets the lock, or someone held the lock at that try and drains the queue
// after letting go. Without the second drain a checkout that joined the
// line while a put-back was being queued waited for a wake-up that only
// the next, unrelated, user of the lock would give.
//
// Every async lock is a ferrule::ferrobase::support::AsyncMutex, held through its one
// hold type, AsyncHold. The discard wraps its hold the same way but drops
// the queued put-backs instead of applying them.
struct SignalCacheState {
  explicit SignalCacheState(SignalCache::Options options);

  const std::size_t capacity;
  const std::chrono::milliseconds checkout_wait_limit;
  const std::shared_ptr<CheckoutWaitTimer> wait_timer;

  ferrule::ferrobase::support::AsyncMutex flush_lock;
  ferrule::ferrobase::support::AsyncMutex session_lock;
  detail::CacheMap<detail::SessionEntry> sessions;
  /// Per address, the tasks waiting for its checkout to end, oldest first.
  std::unordered_map<std::string, std::deque<std::shared_ptr<detail::SessionWaiter>>> session_waiters;
  std::atomic<std::uint64_t> session_generation{0};
  std::mutex put_back_mutex;
  std::vector<detail::QueuedPutBack> put_back_queue;
  std::atomic<bool> put_back_queued{false};
  ferrule::ferrobase::support::AsyncMutex identity_lock;
  detail::CacheMap<detail::IdentityValue> identities;
  std::mutex change_log_mutex;
  detail::ChangeLog change_log;
  ferrule::ferrobase::support::AsyncMutex sender_key_map_lock;
  detail::CacheMap<detail::SenderKeyValue> sender_keys;
  ferrule::ferrobase::support::AsyncMutex pending_lock;
  std::unordered_map<std::uint32_t, std::shared_ptr<const std::string>> pending_pre_keys;
  ferrule::ferrobase::support::AsyncMutex lock_map_lock;
  std::unordered_map<std::string, std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>> name_locks;

  /// The raw hold on session_lock while a hold from session_hold_of() is out.
  std::optional<ferrule::ferrobase::support::AsyncHold> session_hold;
  /// Test seam, see SignalCache::Options::on_put_back_contended.
  const std::function<void()> on_put_back_contended;

  // [helpers shared by the implementation files]
  /// The session lock with the queued put-backs applied; letting the hold
  /// go applies those queued meanwhile.
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> lock_sessions();
  /// lock_sessions() without waiting: none when the lock is busy.
  [[nodiscard]] std::optional<ferrule::ferrobase::support::AsyncHold> try_lock_sessions();
  /// Wraps a fresh raw hold on session_lock into the hold the cache hands
  /// out: letting it go releases the raw hold, then drains the put-backs.
  [[nodiscard]] ferrule::ferrobase::support::AsyncHold session_hold_of(ferrule::ferrobase::support::AsyncHold raw);
  /// Session lock held: applies the queued put-backs.
  void apply_put_back_queue();
  /// Session lock not held by the caller: applies the queued put-backs if
  /// the lock can be had at once; if not, its holder does when letting go.
  void drain_put_backs() noexcept;
  /// Session lock held: the session write (reservation flag, Present, dirty).
  void session_write(const std::string& key, SessionRecord record);
  /// Session lock held: serves the tasks waiting for `key` once its entry
  /// is no longer checked out. Call before compaction.
  void serve_session_waiters(const std::string& key);
  /// Session lock held: queues a waiter behind the checkout of `key`.
  [[nodiscard]] std::shared_ptr<detail::SessionWaiter> join_session_line(
      const std::string& key, detail::SessionWaiter::Purpose purpose);
  /// Session lock held: sends every waiter back to the start.
  void restart_session_waiters();
  void compact_sessions();
  void compact_identities();
  void compact_sender_keys();
  /// Identity lock held: notes an identity change of `address` to `key`
  /// unless the cached entry is known absent or byte-equal; the guard keeps
  /// the change in flight until it is dropped (after the identity write).
  [[nodiscard]] std::optional<ChangeLogGuard> note_identity_change(const std::string& address, const Bytes& key);
  /// Identity lock held: notes the removal of the identity of `address`.
  [[nodiscard]] ChangeLogGuard note_identity_removal(const std::string& address);
  /// Wipes the log (discard): a new sequence number, nothing older vouched for.
  [[nodiscard]] ChangeLogGuard wipe_change_log();
  /// Lowers in_flight (by a ChangeLogGuard).
  void change_log_end() noexcept;
  /// Identity lock held: the identity write with its change note.
  void identity_write(const std::string& address, Bytes key);
};

/// Decodes a session row with the map's epoch; an unreadable row is logged
/// and read as no record.
[[nodiscard]] std::optional<SessionRecord> load_session_row(const std::string& address,
                                                            const std::optional<Bytes>& row,
                                                            const Epoch& epoch);

}  // namespace ferrule::ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_DETAIL_SIGNAL_CACHE_STATE_H
