// Identity and sender-key operations, user queries and the discard of
// unflushed state.
#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::store {
namespace {

using detail::IdentityValue;
using detail::SenderKeyValue;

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
  // Two attempts that read the store without the lock, then one that keeps it.
  for (int attempt = 0;; ++attempt) {
    const bool locked_read = attempt >= 2;
    auto guard = co_await s.identity_lock.lock();
    if (auto it = s.identities.table.find(key); it != s.identities.table.end()) co_return it->second;
    const std::uint64_t seq = s.identities.eviction_sequence;
    if (!locked_read) guard.release();
    ORVO_CO_TRY(read, detail::from_store(co_await store.get_identity(key), "get_identity"));
    if (!locked_read) {
      guard = co_await s.identity_lock.lock();
      if (auto it = s.identities.table.find(key); it != s.identities.table.end()) co_return it->second;
      if (s.identities.stale_since(seq, key)) continue;
    }
    IdentityValue value;
    if (read) value = std::make_shared<const Bytes>(read->begin(), read->end());
    s.identities.put(key, value);
    s.compact_identities();
    co_return value;
  }
}

ferrule::ferrobase::support::Task<void> SignalCache::put_identity(std::string address, Bytes key) {
  auto& s = *s_;
  auto guard = co_await s.identity_lock.lock();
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

ferrule::ferrobase::support::Task<void> SignalCache::delete_identity(std::string address) {
  auto& s = *s_;
  auto guard = co_await s.identity_lock.lock();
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
  // Two attempts that read the store without the lock, then one that keeps it.
  for (int attempt = 0;; ++attempt) {
    const bool locked_read = attempt >= 2;
    auto guard = co_await s.sender_key_map_lock.lock();
    if (auto it = s.sender_keys.table.find(key); it != s.sender_keys.table.end())
      co_return answer(it->second);
    const Epoch epoch = s.sender_keys.epoch;
    const std::uint64_t seq = s.sender_keys.eviction_sequence;
    if (!locked_read) guard.release();
    ORVO_CO_TRY(row, detail::from_store(co_await store.get_sender_key(key), "get_sender_key"));
    SenderKeyValue value;
    if (row) {
      auto decoded = ferrule::ferrobase::libsignal::protocol::fast_forward_sender_chain(*row, epoch);
      if (!decoded)
        co_return std::unexpected(SignalCacheError::unreadable_sender_key(decoded.error().message()));
      value = std::make_shared<const SenderKeyRecord>(std::move(decoded->first));
    }
    if (!locked_read) {
      guard = co_await s.sender_key_map_lock.lock();
      if (auto it = s.sender_keys.table.find(key); it != s.sender_keys.table.end())
        co_return answer(it->second);
      if (s.sender_keys.epoch != epoch || s.sender_keys.stale_since(seq, key)) continue;
    }
    s.sender_keys.put(key, value);
    s.compact_sender_keys();
    co_return answer(value);
  }
}

ferrule::ferrobase::support::Task<void> SignalCache::store_sender_key(std::string name, SenderKeyRecord record) {
  auto& s = *s_;
  auto guard = co_await s.sender_key_map_lock.lock();
  if (!record.reservation_disabled && record.reservation_changed) {
    record.reservation_changed = false;
    s.sender_keys.prompt.insert(name);
    s.sender_keys.prompt_flag->store(true);
  }
  s.sender_keys.put(name, std::make_shared<const SenderKeyRecord>(std::move(record)));
  s.sender_keys.dirty.insert(name);
  s.compact_sender_keys();
}

ferrule::ferrobase::support::Task<std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>> SignalCache::sender_key_lock(
    std::string name) {
  auto& s = *s_;
  auto guard = co_await s.lock_map_lock.lock();
  if (auto it = s.name_locks.find(name); it != s.name_locks.end()) co_return it->second;
  if (s.name_locks.size() >= s.capacity)
    std::erase_if(s.name_locks, [](const auto& item) { return item.second.use_count() == 1; });
  auto created = std::make_shared<ferrule::ferrobase::support::AsyncMutex>();
  s.name_locks.emplace(std::move(name), created);
  co_return created;
}

ferrule::ferrobase::support::Task<void> SignalCache::delete_sender_key(std::string name) {
  auto& s = *s_;
  auto name_lock = co_await sender_key_lock(name);
  auto name_guard = co_await name_lock->lock();
  auto guard = co_await s.sender_key_map_lock.lock();
  s.sender_keys.put(name, std::nullopt);
  s.sender_keys.dirty.insert(name);
  // Released in reverse order: the map lock, then the name lock.
}

// [user queries and discard]
CacheTask<bool> SignalCache::knows_user(SignalKeyStore& store, std::string text) {
  auto& s = *s_;
  const std::uint64_t hash = user_hash(address_user_part(text));
  {
    auto guard = co_await s.lock_sessions();
    if (s.sessions.user_index.contains(hash)) co_return true;
  }
  {
    auto guard = co_await s.identity_lock.lock();
    if (s.identities.user_index.contains(hash)) co_return true;
  }
  co_return detail::from_store(co_await store.get_identities_and_sessions(text),
                               "get_identities_and_sessions");
}

namespace {

bool key_continues(const std::string& key, std::string_view user) {
  return key.size() > user.size() && key.compare(0, user.size(), user) == 0 &&
         (key[user.size()] == ':' || key[user.size()] == '@');
}

template <class Set>
bool any_continues(const Set& set, std::string_view user) {
  return std::any_of(set.begin(), set.end(), [user](const auto& key) { return key_continues(key, user); });
}

}  // namespace

ferrule::ferrobase::support::Task<bool> SignalCache::has_unflushed_for_user(std::string user) {
  auto& s = *s_;
  {
    auto guard = co_await s.lock_sessions();
    if (any_continues(s.sessions.dirty, user) || any_continues(s.sessions.deleted, user)) co_return true;
  }
  auto guard = co_await s.identity_lock.lock();
  co_return any_continues(s.identities.dirty, user) || any_continues(s.identities.deleted, user);
}

ferrule::ferrobase::support::Task<void> SignalCache::discard_unflushed() {
  auto& s = *s_;
  const Epoch epoch = detail::random_epoch();
  s.journal_reset();
  const std::uint64_t generation = s.session_generation.fetch_add(1) + 1;
  {
    auto flush_guard = co_await s.flush_lock.lock();
    {
      // Not through lock_sessions(): the queued put-backs belong to the old
      // generation and are dropped, not applied.
      auto guard = s.session_hold_of(co_await s.session_lock.lock());
      {
        std::lock_guard g(s.put_back_mutex);
        s.put_back_queue.clear();
        s.put_back_queued.store(false);
      }
      s.sessions.clear_all();
      s.sessions.epoch = epoch;
      s.sessions.generation = generation;
      s.restart_session_waiters();
    }
    {
      auto guard = co_await s.identity_lock.lock();
      s.identities.clear_all();
    }
    {
      auto guard = co_await s.sender_key_map_lock.lock();
      s.sender_keys.clear_all();
      s.sender_keys.epoch = epoch;
    }
    {
      auto guard = co_await s.pending_lock.lock();
      s.pending_pre_keys.clear();
    }
  }
  s.journal_end();
}

ferrule::ferrobase::support::Task<void> SignalCache::defer_pre_key_removal(std::string address,
                                                               std::uint32_t pre_key_id) {
  auto guard = co_await s_->pending_lock.lock();
  s_->pending_pre_keys[pre_key_id] = std::make_shared<const std::string>(std::move(address));
}

}  // namespace ferrule::ferrobase::store
