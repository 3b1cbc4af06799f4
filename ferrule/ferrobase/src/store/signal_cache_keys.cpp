// Identity and sender-key operations, user queries and the discard of
// unflushed state.
#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"

namespace ferrobase::store {
namespace {

using detail::IdentityValue;
using detail::SenderKeyValue;
using detail::SessionCheckedOut;
using detail::SessionPresent;
using Guard = ferrobase_libsignal::protocol::storage::AsyncLockGuard;

SignalCacheError wrap(StoreError e) { return SignalCacheError{std::string(), std::move(e)}; }

ferrule_support::Task<Guard> lock_mutex(AsyncMutex& m) {
  co_await m.lock();
  co_return Guard(m);
}

/// The user part of an address text "name.device": its name cut at '@'/':'.
std::string_view address_user(std::string_view address) {
  const auto dot = address.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? address : address.substr(0, dot);
  return address_user_part(name);
}

}  // namespace

// [identities]
CacheTask<std::optional<std::shared_ptr<const Bytes>>> SignalCache::get_identity(SignalKeyStore& store,
                                                                                 std::string key) {
  auto& s = *s_;
  auto answer = [](const IdentityValue& v) { return v; };
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool locked_read = attempt == 2;
    auto guard = co_await lock_mutex(s.identity_lock);
    if (auto it = s.identities.table.find(key); it != s.identities.table.end()) co_return answer(it->second);
    const std::uint64_t seq = s.identities.eviction_sequence;
    if (!locked_read) guard.release();
    auto read = co_await store.get_identity(key);
    if (!read) co_return std::unexpected(wrap(std::move(read).error()));
    if (!locked_read) {
      guard = co_await lock_mutex(s.identity_lock);
      if (auto it = s.identities.table.find(key); it != s.identities.table.end()) co_return answer(it->second);
      if (s.identities.stale_since(seq, key)) continue;
    }
    IdentityValue value;
    if (*read) value = std::make_shared<const Bytes>((*read)->begin(), (*read)->end());
    s.identities.put(key, value);
    s.compact_identities();
    co_return value;
  }
  co_return std::unexpected(SignalCacheError{"unreachable", std::nullopt});
}

ferrule_support::Task<void> SignalCache::put_identity(std::string address, Bytes key) {
  auto& s = *s_;
  auto guard = co_await lock_mutex(s.identity_lock);
  auto it = s.identities.table.find(address);
  const bool same = it != s.identities.table.end() && it->second && **it->second == key;
  if (!same) {
    s.journal_record(user_hash(address_user(address)));
    s.identities.put(address, std::make_shared<const Bytes>(std::move(key)));
    s.identities.dirty.insert(address);
    s.identities.deleted.erase(address);
  }
  s.compact_identities();
  if (!same) s.journal_end();
}

ferrule_support::Task<void> SignalCache::delete_identity(std::string address) {
  auto& s = *s_;
  auto guard = co_await lock_mutex(s.identity_lock);
  s.journal_record(user_hash(address_user(address)));
  s.identities.put(address, std::nullopt);
  s.identities.deleted.insert(address);
  s.identities.dirty.erase(address);
  s.journal_end();
}

// [sender keys]
CacheTask<std::shared_ptr<const SenderKeyRecord>> SignalCache::load_sender_key(SignalKeyStore& store,
                                                                               std::string key) {
  auto& s = *s_;
  auto answer = [](const SenderKeyValue& v) { return v ? *v : std::shared_ptr<const SenderKeyRecord>{}; };
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool locked_read = attempt == 2;
    auto guard = co_await lock_mutex(s.sender_key_map_lock);
    if (auto it = s.sender_keys.table.find(key); it != s.sender_keys.table.end()) co_return answer(it->second);
    const Epoch epoch = s.sender_keys.epoch;
    const std::uint64_t seq = s.sender_keys.eviction_sequence;
    if (!locked_read) guard.release();
    auto row = co_await store.get_sender_key(key);
    if (!row) co_return std::unexpected(wrap(std::move(row).error()));
    SenderKeyValue value;
    const Epoch decode_epoch = epoch;
    if (*row) {
      auto decoded = ferrobase_libsignal::protocol::fast_forward_sender_chain(**row, decode_epoch);
      if (!decoded) co_return std::unexpected(SignalCacheError{decoded.error().message(), std::nullopt});
      value = std::make_shared<const SenderKeyRecord>(std::move(decoded->first));
    }
    if (!locked_read) {
      guard = co_await lock_mutex(s.sender_key_map_lock);
      if (auto it = s.sender_keys.table.find(key); it != s.sender_keys.table.end()) co_return answer(it->second);
      if (s.sender_keys.epoch != epoch || s.sender_keys.stale_since(seq, key)) continue;
    }
    s.sender_keys.put(key, value);
    s.compact_sender_keys();
    co_return answer(value);
  }
  co_return std::unexpected(SignalCacheError{"unreachable", std::nullopt});
}

ferrule_support::Task<void> SignalCache::store_sender_key(std::string name, SenderKeyRecord record) {
  auto& s = *s_;
  auto guard = co_await lock_mutex(s.sender_key_map_lock);
  if (!record.reservation_disabled && record.reservation_changed) {
    record.reservation_changed = false;
    s.sender_keys.prompt.insert(name);
    s.sender_keys.prompt_flag->store(true);
  }
  s.sender_keys.put(name, std::make_shared<const SenderKeyRecord>(std::move(record)));
  s.sender_keys.dirty.insert(name);
  s.compact_sender_keys();
}

ferrule_support::Task<std::shared_ptr<AsyncMutex>> SignalCache::sender_key_lock(std::string name) {
  auto& s = *s_;
  auto guard = co_await lock_mutex(s.lock_map_lock);
  if (auto it = s.name_locks.find(name); it != s.name_locks.end()) co_return it->second;
  if (s.name_locks.size() >= s.capacity) {
    for (auto it = s.name_locks.begin(); it != s.name_locks.end();) {
      if (it->second.use_count() == 1)
        it = s.name_locks.erase(it);
      else
        ++it;
    }
  }
  auto created = std::make_shared<AsyncMutex>();
  s.name_locks.emplace(std::move(name), created);
  co_return created;
}

ferrule_support::Task<void> SignalCache::delete_sender_key(std::string name) {
  auto& s = *s_;
  auto name_lock = co_await sender_key_lock(name);
  auto name_guard = co_await lock_mutex(*name_lock);
  {
    auto guard = co_await lock_mutex(s.sender_key_map_lock);
    s.sender_keys.put(name, std::nullopt);
    s.sender_keys.dirty.insert(name);
  }
  name_guard.release();
}

// [user queries and discard]
CacheTask<bool> SignalCache::knows_user(SignalKeyStore& store, std::string text) {
  auto& s = *s_;
  const std::uint64_t hash = user_hash(address_user_part(text));
  {
    co_await s.session_lock.lock();
    Guard guard(s.session_lock);
    s.apply_put_back_queue();
    if (s.sessions.user_index.count(hash)) co_return true;
  }
  {
    auto guard = co_await lock_mutex(s.identity_lock);
    if (s.identities.user_index.count(hash)) co_return true;
  }
  auto known = co_await store.get_identities_and_sessions(text);
  if (!known) co_return std::unexpected(wrap(std::move(known).error()));
  co_return *known;
}

namespace {

bool key_continues(const std::string& key, std::string_view user) {
  return key.size() > user.size() && key.compare(0, user.size(), user) == 0 &&
         (key[user.size()] == ':' || key[user.size()] == '@');
}

template <class Set>
bool any_continues(const Set& set, std::string_view user) {
  for (const auto& k : set)
    if (key_continues(k, user)) return true;
  return false;
}

}  // namespace

ferrule_support::Task<bool> SignalCache::has_unflushed_for_user(std::string user) {
  auto& s = *s_;
  {
    co_await s.session_lock.lock();
    Guard guard(s.session_lock);
    s.apply_put_back_queue();
    if (any_continues(s.sessions.dirty, user) || any_continues(s.sessions.deleted, user)) co_return true;
  }
  auto guard = co_await lock_mutex(s.identity_lock);
  co_return any_continues(s.identities.dirty, user) || any_continues(s.identities.deleted, user);
}

ferrule_support::Task<void> SignalCache::discard_unflushed() {
  auto& s = *s_;
  const Epoch epoch = detail::random_epoch();
  s.journal_reset();
  const std::uint64_t generation = s.session_generation.fetch_add(1) + 1;
  auto flush_guard = co_await lock_mutex(s.flush_lock);
  {
    auto guard = co_await lock_mutex(s.session_lock);
    std::lock_guard g(s.put_back_mutex);
    s.put_back_queue.clear();
    s.put_back_queued.store(false);
    s.sessions.clear_all();
    s.sessions.epoch = epoch;
    s.sessions.generation = generation;
  }
  {
    auto guard = co_await lock_mutex(s.identity_lock);
    s.identities.clear_all();
  }
  {
    auto guard = co_await lock_mutex(s.sender_key_map_lock);
    s.sender_keys.clear_all();
    s.sender_keys.epoch = epoch;
  }
  {
    auto guard = co_await lock_mutex(s.pending_lock);
    s.pending_pre_keys.clear();
  }
  flush_guard.release();
  s.journal_end();
}

ferrule_support::Task<void> SignalCache::defer_pre_key_removal(std::string address, std::uint32_t pre_key_id) {
  auto guard = co_await lock_mutex(s_->pending_lock);
  s_->pending_pre_keys[pre_key_id] = std::make_shared<const std::string>(std::move(address));
}

}  // namespace ferrobase::store
