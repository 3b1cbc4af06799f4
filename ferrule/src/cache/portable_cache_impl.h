// portable_cache_impl.h - the member bodies of PortableCache. Include it
// only in the .cpp that instantiates a cache type, e.g.
//   template class ferrule::cache::PortableCache<std::string, int>;
#ifndef FERRULE_SRC_CACHE_PORTABLE_CACHE_IMPL_H
#define FERRULE_SRC_CACHE_PORTABLE_CACHE_IMPL_H

#include "ferrule/src/cache/portable_cache.h"

#include <tuple>

namespace ferrule::cache {

template <class K, class V>
PortableCache<K, V>::PortableCache(PortableCacheOptions<V> options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  if (options_.evict_guard != nullptr && timed()) fail_guard_with_expiry();
  if (options_.evict_guard != nullptr && by_recency()) fail_guard_with_recency();
  if (bounded() || timed()) {
    state_->mode = CacheMode::Indexed;
  } else {
    state_->mode = options_.evict_guard == nullptr ? CacheMode::Plain : CacheMode::Unindexed;
  }
  state_->hash_key = random_hash_key();
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::optional<V>> PortableCache<K, V>::get(const K& key) const {
  State& s = *state_;
  const std::uint64_t h = hash_key(key, s.hash_key);
  // Uncontended, the shared hold is taken at once without a suspension.
  std::optional<ferrule::ferrobase::support::AsyncHold> at_once = s.lock.try_lock_shared();
  ferrule::ferrobase::support::AsyncHold shared;
  if (at_once) {
    shared = std::move(*at_once);
  } else {
    shared = co_await s.lock.lock_shared();
  }
  Entry* e = find(s, h, key);
  if (e == nullptr) co_return std::nullopt;
  if (s.mode == CacheMode::Plain || !timed()) {
    note_use(s, *e);
    co_return std::optional<V>(e->value);
  }
  const std::uint64_t t = now();
  if (expired(*e, t)) {
    // Never upgrade in place: re-take exclusively and re-validate, so an
    // entry rewritten in between is left alone.
    const std::uint64_t seq = e->seq;
    const std::uint64_t written = e->written_at;
    shared.release();
    auto exclusive = co_await s.lock.lock();
    Entry* again = find(s, h, key);
    if (again != nullptr && again->seq == seq && again->written_at == written && expired(*again, t)) {
      erase_entry(s, again);
    }
    co_return std::nullopt;
  }
  note_use(s, *e);
  std::optional<V> result(e->value);
  bool refresh = false;
  std::optional<CacheDuration> step;
  if (options_.time_to_idle) {
    step = sixteenth(*options_.time_to_idle);
    refresh = limit_reached(t > e->accessed_at ? t - e->accessed_at : 0, *step);
  }
  shared.release();
  if (refresh) {
    auto exclusive = co_await s.lock.lock();
    Entry* again = find(s, h, key);
    if (again != nullptr && limit_reached(t > again->accessed_at ? t - again->accessed_at : 0, *step)) {
      again->accessed_at = t;
    }
  }
  co_return result;
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> PortableCache<K, V>::insert(K key, V value) const {
  if (options_.max_capacity && *options_.max_capacity == 0) co_return;
  State& s = *state_;
  // Read before waiting: a writer that waited stamps the time of its call.
  const std::uint64_t t = timed() ? now() : 0;
  const std::uint64_t h = hash_key(key, s.hash_key);
  auto exclusive = co_await s.lock.lock();
  if (Entry* e = find(s, h, key); e != nullptr) {
    e->value = std::move(value);
    if (s.mode != CacheMode::Plain) {
      e->written_at = t;
      e->accessed_at = t;
    }
    // A rewrite keeps the entry's place; in recency order it counts as a use.
    if (by_recency()) note_use(s, *e);
    co_return;
  }
  // A refused value goes back to the caller, who still owns it.
  std::ignore = admit(s, std::move(key), std::move(value), h, t);
}

template <class K, class V>
std::optional<V> PortableCache<K, V>::admit(State& s, K key, V value, std::uint64_t h, std::uint64_t t) const {
  if (s.mode == CacheMode::Plain) {
    s.table[h].emplace_back(std::move(key), std::move(value), 0, 0, h);
    ++s.len;
    return std::nullopt;
  }
  if (options_.max_capacity) {
    if (by_recency())
      evict_least_recently_used(s);
    else
      evict_for_admission(s);
    if (s.len >= *options_.max_capacity) {
      // Only a guarded cache whose entries are all in use gets here. The
      // bound holds: the new key is refused, so memory never grows with
      // the number of keys that callers (and the peers behind them) ask for.
      if (s.overflow_count != kUnbounded) ++s.overflow_count;
      return std::optional<V>(std::move(value));
    }
  }
  const std::uint64_t seq = s.next_seq++;
  if (s.mode != CacheMode::Unindexed) s.order_index.emplace(seq, h);
  s.table[h].emplace_back(std::move(key), std::move(value), t, seq, h);
  ++s.len;
  return std::nullopt;
}

// Second-chance eviction: the oldest admitted entry that was not hit since
// the scan last passed it goes first; hit entries move to the back once
// with their mark cleared; guarded entries in use keep their place.
template <class K, class V>
void PortableCache<K, V>::evict_for_admission(State& s) const {
  const std::uint64_t capacity = *options_.max_capacity;
  const bool guarded = options_.evict_guard != nullptr;
  // A guarded admission visits 64 rows, carrying on from where the last one
  // stopped. Since a full guarded cache refuses the new key, a refusal is
  // only made after one more lap over the whole index has found every entry
  // in use (a cost paid only while the cache is full of entries in use).
  std::uint64_t budget = guarded ? 64 : kUnbounded;
  bool full_lap = false;
  while (s.len >= capacity) {
    if (guarded && budget == 0) {
      if (full_lap || s.order_index.empty()) return;
      full_lap = true;
      budget = s.order_index.size();
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> requeue;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> victim;
    bool reached_end = false;
    auto it = guarded ? s.order_index.lower_bound(s.sweep_cursor) : s.order_index.begin();
    while (true) {
      if (guarded && budget == 0) break;
      if (it == s.order_index.end()) {
        if (guarded) s.sweep_cursor = 0;
        reached_end = true;
        break;
      }
      const auto [seq, h] = *it;
      ++it;
      if (guarded) {
        --budget;
        s.sweep_cursor = seq == kUnbounded ? kUnbounded : seq + 1;
      }
      Entry* e = find_seq(s, h, seq);
      if (e == nullptr) continue;
      if (guarded && !options_.evict_guard(e->value)) continue;
      if (e->last_hit.exchange(0) != 0) {
        requeue.emplace_back(seq, h);
        continue;
      }
      victim.emplace(seq, h);
      break;
    }
    for (const auto& [seq, h] : requeue) {
      const std::uint64_t fresh = s.next_seq++;
      s.order_index.erase(seq);
      if (Entry* e = find_seq(s, h, seq); e != nullptr) {
        e->seq = fresh;
        s.order_index.emplace(fresh, h);
      }
    }
    if (victim) {
      s.order_index.erase(victim->first);
      if (Entry* e = find_seq(s, victim->second, victim->first); e != nullptr) {
        erase_entry(s, e);
        if (s.eviction_count != kUnbounded) ++s.eviction_count;
      }
      continue;
    }
    if (requeue.empty()) {
      // Unguarded, a pass without a victim means an empty index. Guarded,
      // the rows before the cursor are still unvisited: go on from seq 0.
      if (!guarded || s.order_index.empty()) return;
      if (!reached_end && budget != 0) return;
    }
  }
}

// Least-recently-used eviction. A row's key is the entry's last use as the
// index knows it; a hit only stamps the entry. The lowest row is looked at
// each time: if its entry was used later, the row moves to that use;
// otherwise the entry is the least recently used one (every other entry's
// last use is at least its own row key, which is larger) and goes.
template <class K, class V>
void PortableCache<K, V>::evict_least_recently_used(State& s) const {
  const std::uint64_t capacity = *options_.max_capacity;
  while (s.len >= capacity && !s.order_index.empty()) {
    const auto lowest = s.order_index.begin();
    const auto [seq, h] = *lowest;
    Entry* e = find_seq(s, h, seq);
    if (e == nullptr) {
      s.order_index.erase(lowest);
      continue;
    }
    const std::uint64_t used = e->last_hit.exchange(0);
    if (used > seq) {
      s.order_index.erase(lowest);
      e->seq = used;
      s.order_index.emplace(used, h);
      continue;
    }
    erase_entry(s, e);
    if (s.eviction_count != kUnbounded) ++s.eviction_count;
  }
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::optional<V>> PortableCache<K, V>::take(const K& key) const {
  State& s = *state_;
  const std::uint64_t h = hash_key(key, s.hash_key);
  auto exclusive = co_await s.lock.lock();
  Entry* e = find(s, h, key);
  if (e == nullptr) co_return std::nullopt;
  const bool stale = s.mode != CacheMode::Plain && timed() && expired(*e, now());
  std::optional<V> value = erase_entry(s, e);
  if (stale) co_return std::nullopt;
  co_return value;
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> PortableCache<K, V>::remove(const K& key) const {
  State& s = *state_;
  const std::uint64_t h = hash_key(key, s.hash_key);
  auto exclusive = co_await s.lock.lock();
  if (Entry* e = find(s, h, key); e != nullptr) erase_entry(s, e);
}

template <class K, class V>
template <class F>
ferrule::ferrobase::support::Task<void> PortableCache<K, V>::upsert_with(K key, F update) const {
  State& s = *state_;
  const std::uint64_t t = timed() ? now() : 0;
  const std::uint64_t h = hash_key(key, s.hash_key);
  auto exclusive = co_await s.lock.lock();
  Entry* e = find(s, h, key);
  if (e != nullptr && s.mode != CacheMode::Plain && timed() && expired(*e, t)) {
    erase_entry(s, e);
    e = nullptr;
  }
  std::optional<V> next = update(e != nullptr ? static_cast<const V*>(&e->value) : nullptr);
  if (!next) co_return;
  if (e != nullptr) {
    e->value = std::move(*next);
    if (s.mode != CacheMode::Plain) {
      e->written_at = t;
      e->accessed_at = t;
    }
    if (by_recency()) note_use(s, *e);
    co_return;
  }
  if (options_.max_capacity && *options_.max_capacity == 0) co_return;
  std::ignore = admit(s, std::move(key), std::move(*next), h, t);
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::vector<std::pair<K, V>>> PortableCache<K, V>::snapshot() const {
  State& s = *state_;
  auto shared = co_await s.lock.lock_shared();
  std::vector<std::pair<K, V>> out;
  out.reserve(s.len);
  for (const auto& [h, chain] : s.table)
    for (const auto& e : chain) out.emplace_back(e.key, e.value);
  co_return out;
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> PortableCache<K, V>::clear() const {
  State& s = *state_;
  auto exclusive = co_await s.lock.lock();
  s.table.clear();
  s.len = 0;
  s.order_index.clear();
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::size_t> PortableCache<K, V>::entry_count() const {
  auto shared = co_await state_->lock.lock_shared();
  co_return state_->len;
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::uint64_t> PortableCache<K, V>::eviction_count() const {
  auto shared = co_await state_->lock.lock_shared();
  co_return state_->eviction_count;
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::uint64_t> PortableCache<K, V>::overflow_count() const {
  auto shared = co_await state_->lock.lock_shared();
  co_return state_->overflow_count;
}

// ---- single-flight initialisation ----

template <class K, class V>
std::shared_ptr<typename PortableCache<K, V>::InitLocks> PortableCache<K, V>::init_locks() const {
  std::lock_guard g(state_->init_locks_creation);
  if (!state_->init_locks) {
    auto locks = std::make_shared<InitLocks>();
    locks->key_hash_key = random_hash_key();
    state_->init_locks = std::move(locks);
  }
  return state_->init_locks;
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::shared_ptr<typename PortableCache<K, V>::InitLock>>
PortableCache<K, V>::acquire_init_lock(const std::shared_ptr<InitLocks>& locks,
                                       std::uint64_t key_hash) const {
  auto hold = co_await locks->mutex.lock();
  auto& slot = locks->table[key_hash];
  if (!slot) slot = std::make_shared<InitLock>();
  co_return slot;
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> PortableCache<K, V>::release_init_lock(const std::shared_ptr<InitLocks>& locks,
                                                                   std::uint64_t key_hash,
                                                                   std::shared_ptr<InitLock> lock) const {
  auto hold = co_await locks->mutex.lock();
  // Above 2 (the table's and ours), other calls still hold the lock and the
  // last of them removes the entry. Our reference is dropped before the
  // mutex is let go, so the count the next caller reads is exact and the
  // last caller always sees 2.
  auto it = locks->table.find(key_hash);
  if (lock.use_count() <= 2 && it != locks->table.end() && it->second == lock) locks->table.erase(it);
  lock.reset();
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::optional<V>> PortableCache<K, V>::store_value(const K& key, std::uint64_t h,
                                                                                     V value) const {
  if (options_.max_capacity && *options_.max_capacity == 0) co_return std::optional<V>(std::move(value));
  State& s = *state_;
  const std::uint64_t t = timed() ? now() : 0;
  auto exclusive = co_await s.lock.lock();
  if (Entry* e = find(s, h, key); e != nullptr) {
    e->value = std::move(value);
    if (s.mode != CacheMode::Plain) {
      e->written_at = t;
      e->accessed_at = t;
    }
    if (by_recency()) note_use(s, *e);
    co_return std::nullopt;
  }
  co_return admit(s, K(key), std::move(value), h, t);
}

template <class K, class V>
template <class F>
ferrule::ferrobase::support::Task<V> PortableCache<K, V>::get_or_init(const K& key, F init) const {
  if (auto hit = co_await get(key)) co_return std::move(*hit);
  auto locks = init_locks();
  std::string bytes;
  append_key_bytes(bytes, key);
  const std::uint64_t key_hash = keyed_hash(bytes, locks->key_hash_key);
  auto acquired = co_await acquire_init_lock(locks, key_hash);
  // From here the guard holds the call's only reference to the lock: an
  // abandoned call cleans up through it.
  InitLockGuard guard(locks, key_hash, std::move(acquired));
  std::optional<V> result;
  {
    InitLock& lock = guard.lock();
    auto held = co_await lock.lock();
    result = co_await get(key);
    if (!result) {
      V value = co_await init();
      result.emplace(value);
      const std::uint64_t h = hash_key(key, state_->hash_key);
      std::optional<V> refused = co_await store_value(key, h, std::move(value));
      if constexpr (IsSharedPtr<V>::value) {
        if (refused && refuses_when_full()) {
          // Not stored: the value keeps the key's init lock held for as long
          // as any copy of it lives, so no second value is made meanwhile.
          result.reset();
          auto lease = std::make_shared<Lease>(std::move(*refused), locks, key_hash, guard.disarm(), std::move(held));
          co_return V(lease, lease->value.get());
        }
      }
    }
  }
  auto disarmed = guard.disarm();
  co_await release_init_lock(locks, key_hash, std::move(disarmed));
  co_return std::move(*result);
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> PortableCache<K, V>::purge_init_locks() const {
  std::shared_ptr<InitLocks> locks;
  {
    std::lock_guard g(state_->init_locks_creation);
    locks = state_->init_locks;
  }
  if (!locks) co_return;
  auto hold = co_await locks->mutex.lock();
  std::erase_if(locks->table, [](const auto& item) { return item.second.use_count() <= 1; });
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> PortableCache<K, V>::purge_expired() const {
  if (timed() && state_->mode != CacheMode::Plain) {
    State& s = *state_;
    const std::uint64_t t = now();
    auto exclusive = co_await s.lock.lock();
    // Timed caches are indexed: every entry has its row.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stale;
    for (const auto& [seq, h] : s.order_index) {
      const Entry* e = find_seq(s, h, seq);
      if (e != nullptr && expired(*e, t)) stale.emplace_back(seq, h);
    }
    for (const auto& [seq, h] : stale) {
      if (Entry* e = find_seq(s, h, seq); e != nullptr) erase_entry(s, e);
    }
  }
  co_await purge_init_locks();
}

template <class K, class V>
ferrule::ferrobase::support::Task<std::size_t> PortableCache<K, V>::init_lock_count() const {
  std::shared_ptr<InitLocks> locks;
  {
    std::lock_guard g(state_->init_locks_creation);
    locks = state_->init_locks;
  }
  if (!locks) co_return 0;
  auto hold = co_await locks->mutex.lock();
  co_return locks->table.size();
}

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_PORTABLE_CACHE_IMPL_H
