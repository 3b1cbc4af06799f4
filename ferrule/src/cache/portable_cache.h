// portable_cache.h - the protocol client's generic in-memory key-value
// cache: a hash table behind an asynchronous read-write lock, with an
// optional entry bound (second-chance or least-recently-used eviction over
// an ordered index), a time to live counted from the last write, a time to
// idle counted from the last access, an optional evict guard that keeps
// entries whose values are still in use, and single-flight initialisation
// of missing keys.
//
//   PortableCache<std::string, int> cache({.max_capacity = 100});
//   co_await cache.insert("a", 1);
//   std::optional<int> v = co_await cache.get("a");
//
// What bookkeeping a cache does is fixed at construction by its mode, so an
// unbounded, untimed, unguarded cache is a plain locked table. No operation
// reports an error: an absent or expired key is an empty result.
//
// A bounded cache never holds more than its bound. When a guarded cache is
// full of entries whose values are still in use, a new key is refused
// rather than admitted past the bound: insert and upsert_with store
// nothing, and get_or_init hands out its value unstored but keeps the key's
// initialisation lock held until the last copy of that value is dropped, so
// the key still never has two live values (see get_or_init).
//
// This header declares; the member bodies are in portable_cache_impl.h,
// which only the .cpp that instantiates a cache type includes (with an
// explicit instantiation), so each instantiation is compiled once.
//
// Keys passed by reference must live until the call completes: co_await the
// call in the same expression.
#ifndef FERRULE_SRC_CACHE_PORTABLE_CACHE_H
#define FERRULE_SRC_CACHE_PORTABLE_CACHE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::cache {

inline constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

/// A duration as the client's settings give it: seconds and nanoseconds.
struct CacheDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const CacheDuration&, const CacheDuration&) = default;
};

/// Whether `elapsed_ns` has reached `limit` (seconds compared first, then
/// nanoseconds; equality counts as reached).
[[nodiscard]] bool limit_reached(std::uint64_t elapsed_ns, const CacheDuration& limit) noexcept;
/// One sixteenth of a time to idle: how stale `accessed_at` may get before a
/// hit refreshes it.
[[nodiscard]] CacheDuration sixteenth(const CacheDuration& tti) noexcept;

/// Reads a monotonic clock in nanoseconds. Caches use the process clock
/// unless their options name another one (tests drive their own).
using CacheClock = std::function<std::uint64_t()>;
/// The protocol library's process-wide monotonic clock: nanoseconds since
/// its first reading, saturating at the largest value.
[[nodiscard]] std::uint64_t monotonic_nanos() noexcept;

/// A random 128-bit key of the keyed hash, drawn from the system's random
/// source.
using HashKey = ferrule::ferrobase::support::SipKey;
[[nodiscard]] HashKey random_hash_key();
/// SipHash-1-3 of `bytes` under `key`.
[[nodiscard]] std::uint64_t keyed_hash(std::string_view bytes, const HashKey& key) noexcept;

/// The bytes a key is hashed over. Keys that compare equal must give equal
/// bytes; other key types add an overload in this namespace.
inline void append_key_bytes(std::string& out, std::string_view key) { out.append(key); }
inline void append_key_bytes(std::string& out, const std::string& key) { out.append(key); }
template <class T>
  requires std::is_integral_v<T>
void append_key_bytes(std::string& out, T key) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(key) >> (8 * i)) & 0xFF));
}

/// A JID's bytes: its user's length and text, then the other four fields.
inline void append_key_bytes(std::string& out, const ferrule::ferrobase::binary::Jid& key) {
  append_key_bytes(out, static_cast<std::uint64_t>(key.user.size()));
  out.append(key.user.view());
  append_key_bytes(out, static_cast<std::uint8_t>(key.server));
  append_key_bytes(out, key.agent);
  append_key_bytes(out, key.device);
  append_key_bytes(out, key.integrator);
}

template <class K>
[[nodiscard]] std::uint64_t hash_key(const K& key, const HashKey& hk) {
  // Text keys are their own bytes: hash them in place, without a copy.
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return keyed_hash(std::string_view(key), hk);
  } else {
    std::string bytes;
    append_key_bytes(bytes, key);
    return keyed_hash(bytes, hk);
  }
}

/// Stops the program: an evict guard together with a time limit.
[[noreturn]] void fail_guard_with_expiry();
/// Stops the program: an evict guard together with least-recently-used order.
[[noreturn]] void fail_guard_with_recency();
/// Stops the program on a broken invariant of the init-lock guard.
[[noreturn]] void fail_disarmed_twice();

enum class CacheMode : std::uint8_t {
  /// Unbounded, untimed, guarded: entries carry their metadata, no index.
  Unindexed = 0,
  /// Bounded or timed: full metadata and one index row per entry.
  Indexed = 1,
  /// Unbounded, untimed, unguarded: a bare key-value table.
  Plain = 2,
};

/// Which entry a bounded cache evicts to admit a new one.
enum class EvictionOrder : std::uint8_t {
  /// The oldest admitted entry not hit since the eviction scan last passed
  /// it; an entry hit since then moves to the back once. Hits only set a
  /// mark under the shared lock.
  SecondChance,
  /// The entry whose last use (admission, write or hit) is the oldest. Hits
  /// stamp the entry under the shared lock; the index catches up lazily
  /// when eviction meets a stamped entry. Not with an evict guard.
  LeastRecentlyUsed,
};

template <class V>
struct PortableCacheOptions {
  /// Entry bound; absent or kUnbounded = unbounded, 0 = stores nothing.
  std::optional<std::uint64_t> max_capacity;
  /// An entry expires this long after its last write.
  std::optional<CacheDuration> time_to_live;
  /// An entry expires this long after its last recorded access.
  std::optional<CacheDuration> time_to_idle;
  /// True when the entry holding the value may be evicted.
  bool (*evict_guard)(const V&) = nullptr;
  /// The clock of the time limits; empty = monotonic_nanos.
  CacheClock clock;
  EvictionOrder eviction_order = EvictionOrder::SecondChance;
};

/// The guard of the client's lock and queue caches: evictable only while
/// the cache holds the one reference to the value.
template <class T>
bool only_cache_holds_value(const std::shared_ptr<T>& value) {
  return value.use_count() < 2;
}

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class K, class V>
class PortableCache {
 public:
  using Key = K;
  using Value = V;

  explicit PortableCache(PortableCacheOptions<V> options = {});

  /// A copy of the value, or none when the key is absent or expired.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<V>> get(const K& key) const;
  /// Stores the value; an existing key keeps its stored key object.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> insert(K key, V value) const;
  /// Moves the value out of the cache (none when absent or expired).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<V>> take(const K& key) const;
  [[nodiscard]] ferrule::ferrobase::support::Task<void> remove(const K& key) const;
  /// Read-modify-write: `update(const V* current)` returns the value to
  /// store, or none to leave the entry as it is.
  template <class F>
  [[nodiscard]] ferrule::ferrobase::support::Task<void> upsert_with(K key, F update) const;
  /// Copies of every pair, expired entries included; changes nothing.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::vector<std::pair<K, V>>> snapshot() const;
  [[nodiscard]] ferrule::ferrobase::support::Task<void> clear() const;

  /// The stored value; when the key is missing, runs `init` (a callable
  /// returning Task<V>) and stores its result. Concurrent calls that miss on
  /// one key run one initialiser; the others return what it stored. An
  /// initialiser cannot fail: it turns its own failures into a value. A
  /// call abandoned while it waits or initialises stores nothing and lets
  /// the next waiter initialise in its turn.
  ///
  /// When a guarded cache with shared values refuses the key (full of
  /// entries in use, or a bound of 0), the value is returned unstored and
  /// the key's initialisation lock stays held by it: later calls for the
  /// key wait until every copy of it is gone, then initialise afresh.
  template <class F>
  [[nodiscard]] ferrule::ferrobase::support::Task<V> get_or_init(const K& key, F init) const;
  /// Removes the initialisation locks that nobody but the table holds.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> purge_init_locks() const;
  /// The maintenance sweep: drops every expired entry (timed caches only;
  /// nothing else removes expired entries that nobody reads), then the
  /// initialisation locks that nobody holds.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> purge_expired() const;

  [[nodiscard]] CacheMode mode() const noexcept { return state_->mode; }
  /// The key of this cache's keyed hash, drawn fresh for every cache.
  [[nodiscard]] const HashKey& hashing_key() const noexcept { return state_->hash_key; }
  [[nodiscard]] const PortableCacheOptions<V>& options() const noexcept { return options_; }
  /// Diagnostics (taken under the shared lock).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::size_t> entry_count() const;
  [[nodiscard]] ferrule::ferrobase::support::Task<std::uint64_t> eviction_count() const;
  /// Admissions refused because a guarded cache was full of entries in
  /// use (the bound is never exceeded).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::uint64_t> overflow_count() const;
  /// Entries of the initialisation-lock table (0 before the first miss).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::size_t> init_lock_count() const;

 private:
  struct Entry {
    K key;
    V value;
    std::uint64_t written_at = 0;
    std::uint64_t accessed_at = 0;
    std::uint64_t seq = 0;
    std::uint64_t hash = 0;
    // 0 = not used since it was (re)queued; else the mark of a hit (second
    // chance) or the tick of the latest use (least recently used).
    std::atomic<std::uint64_t> last_hit{0};

    Entry(K k, V v, std::uint64_t now, std::uint64_t s, std::uint64_t h)
        : key(std::move(k)), value(std::move(v)), written_at(now), accessed_at(now), seq(s), hash(h) {}
    Entry(Entry&& o) noexcept
        : key(std::move(o.key)),
          value(std::move(o.value)),
          written_at(o.written_at),
          accessed_at(o.accessed_at),
          seq(o.seq),
          hash(o.hash),
          last_hit(o.last_hit.load(std::memory_order_relaxed)) {}
    Entry& operator=(Entry&& o) noexcept {
      key = std::move(o.key);
      value = std::move(o.value);
      written_at = o.written_at;
      accessed_at = o.accessed_at;
      seq = o.seq;
      hash = o.hash;
      last_hit.store(o.last_hit.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  struct IdentityHash {
    std::size_t operator()(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h); }
  };
  using InitLock = ferrule::ferrobase::support::AsyncMutex;
  struct InitLocks {
    ferrule::ferrobase::support::AsyncMutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<InitLock>, IdentityHash> table;
    HashKey key_hash_key;  // the key of `key_hash`
  };
  struct State {
    ferrule::ferrobase::support::AsyncRwLock lock;
    // Hash of the key → the entries with that hash (almost always one).
    std::unordered_map<std::uint64_t, std::vector<Entry>, IdentityHash> table;
    std::size_t len = 0;
    HashKey hash_key;
    std::map<std::uint64_t, std::uint64_t> order_index;  // seq → hash
    // The source of admission sequences and of use ticks; atomic because
    // hits draw ticks under the shared lock.
    std::atomic<std::uint64_t> next_seq{0};
    std::uint64_t sweep_cursor = 0;
    std::uint64_t eviction_count = 0;
    std::uint64_t overflow_count = 0;
    CacheMode mode = CacheMode::Plain;
    // Created by the first get_or_init; `init_locks_creation` makes
    // concurrent first calls agree on one table.
    std::mutex init_locks_creation;
    std::shared_ptr<InitLocks> init_locks;
  };
  // Removes the table's entry of `key_hash` when it is `lock` and nobody
  // but the table and the caller holds it, without waiting: when the
  // table's mutex is busy the entry is left for purge_init_locks.
  static void drop_init_lock_now(InitLocks& locks, std::uint64_t key_hash, std::shared_ptr<InitLock> lock) noexcept {
    if (auto hold = locks.mutex.try_lock()) {
      auto it = locks.table.find(key_hash);
      if (lock.use_count() <= 2 && it != locks.table.end() && it->second == lock) locks.table.erase(it);
      lock.reset();  // before the mutex is let go, so the next reader counts exactly
    }
  }
  // A value that a guarded cache refused: it keeps the key's init lock
  // held, so nobody makes a second value for the key while it lives.
  struct Lease {
    V value;
    std::shared_ptr<InitLocks> locks;
    std::uint64_t key_hash = 0;
    std::shared_ptr<InitLock> lock;
    ferrule::ferrobase::support::AsyncHold held;
    Lease(V v, std::shared_ptr<InitLocks> l, std::uint64_t h, std::shared_ptr<InitLock> k,
          ferrule::ferrobase::support::AsyncHold hold)
        : value(std::move(v)), locks(std::move(l)), key_hash(h), lock(std::move(k)), held(std::move(hold)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      held.release();  // wakes one waiting call, which initialises afresh
      drop_init_lock_now(*locks, key_hash, std::move(lock));
    }
  };
  // Armed while a get_or_init call holds a reference to its InitLock; an
  // armed guard that is destroyed (the call was abandoned) cleans up.
  class InitLockGuard {
   public:
    InitLockGuard(std::shared_ptr<InitLocks> locks, std::uint64_t key_hash, std::shared_ptr<InitLock> lock)
        : locks_(std::move(locks)), key_hash_(key_hash), lock_(std::move(lock)) {}
    InitLockGuard(const InitLockGuard&) = delete;
    InitLockGuard& operator=(const InitLockGuard&) = delete;
    ~InitLockGuard() { cleanup(); }
    InitLock& lock() noexcept { return *lock_; }
    std::shared_ptr<InitLock> disarm() {
      if (!lock_) fail_disarmed_twice();
      return std::move(lock_);
    }

   private:
    void cleanup() noexcept {
      if (!lock_) return;
      drop_init_lock_now(*locks_, key_hash_, std::move(lock_));
    }
    std::shared_ptr<InitLocks> locks_;
    std::uint64_t key_hash_;
    std::shared_ptr<InitLock> lock_;
  };

  [[nodiscard]] bool timed() const noexcept { return options_.time_to_live || options_.time_to_idle; }
  [[nodiscard]] std::uint64_t now() const { return options_.clock ? options_.clock() : monotonic_nanos(); }
  [[nodiscard]] bool expired(const Entry& e, std::uint64_t now) const noexcept {
    auto since = [now](std::uint64_t stamp) { return now > stamp ? now - stamp : 0; };
    if (options_.time_to_live && limit_reached(since(e.written_at), *options_.time_to_live)) return true;
    if (options_.time_to_idle && limit_reached(since(e.accessed_at), *options_.time_to_idle)) return true;
    return false;
  }
  static Entry* find(State& s, std::uint64_t h, const K& key) {
    auto it = s.table.find(h);
    if (it == s.table.end()) return nullptr;
    for (auto& e : it->second)
      if (e.key == key) return &e;
    return nullptr;
  }
  static Entry* find_seq(State& s, std::uint64_t h, std::uint64_t seq) {
    auto it = s.table.find(h);
    if (it == s.table.end()) return nullptr;
    for (auto& e : it->second)
      if (e.seq == seq) return &e;
    return nullptr;
  }
  // Removes the entry (and its index row); returns its value.
  static std::optional<V> erase_entry(State& s, Entry* e) {
    auto it = s.table.find(e->hash);
    auto& chain = it->second;
    std::optional<V> value(std::move(e->value));
    if (s.mode == CacheMode::Indexed) s.order_index.erase(e->seq);
    chain.erase(chain.begin() + (e - chain.data()));
    if (chain.empty()) s.table.erase(it);
    --s.len;
    return value;
  }
  [[nodiscard]] bool bounded() const noexcept {
    return options_.max_capacity && *options_.max_capacity != kUnbounded;
  }
  [[nodiscard]] bool by_recency() const noexcept {
    return options_.eviction_order == EvictionOrder::LeastRecentlyUsed;
  }
  // Records a use of the entry for eviction (Indexed mode only; the lock is
  // held shared or exclusive).
  void note_use(State& s, Entry& e) const noexcept {
    if (s.mode != CacheMode::Indexed) return;
    if (!by_recency()) {
      e.last_hit.store(1, std::memory_order_relaxed);
      return;
    }
    const std::uint64_t tick = s.next_seq.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t seen = e.last_hit.load(std::memory_order_relaxed);
    while (seen < tick && !e.last_hit.compare_exchange_weak(seen, tick, std::memory_order_relaxed)) {
    }
  }
  // Admits a new key; gives the value back when a guarded cache refuses it.
  [[nodiscard]] std::optional<V> admit(State& s, K key, V value, std::uint64_t h, std::uint64_t now) const;
  void evict_for_admission(State& s) const;
  void evict_least_recently_used(State& s) const;
  [[nodiscard]] bool refuses_when_full() const noexcept { return options_.evict_guard != nullptr; }
  // Stores like insert; gives the value back when it was not stored.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<V>> store_value(const K& key, std::uint64_t h,
                                                                                V value) const;
  std::shared_ptr<InitLocks> init_locks() const;
  [[nodiscard]] ferrule::ferrobase::support::Task<std::shared_ptr<InitLock>> acquire_init_lock(const std::shared_ptr<InitLocks>& locks,
                                                                     std::uint64_t key_hash) const;
  [[nodiscard]] ferrule::ferrobase::support::Task<void> release_init_lock(const std::shared_ptr<InitLocks>& locks,
                                                std::uint64_t key_hash, std::shared_ptr<InitLock> lock) const;

  PortableCacheOptions<V> options_;
  std::shared_ptr<State> state_;
};

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_PORTABLE_CACHE_H
