// Identity and sender-key operations, user queries and the discard of
// unflushed state.
#include <utility>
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
  s.identity_write(address, std::move(key));
}

ferrule::ferrobase::support::Task<void> SignalCache::delete_identity(std::string address) {
  auto& s = *s_;
  auto guard = co_await s.identity_lock.lock();
  const auto change = s.note_identity_removal(address);
  s.identities.put(address, std::nullopt);
  s.identities.deleted.insert(address);
  s.identities.dirty.erase(address);
}

std::optional<CachedIdentity> SignalCache::try_get_identity(const std::string& address) {
  auto& s = *s_;
  const auto guard = s.identity_lock.try_lock();
  if (!guard) return std::nullopt;
  auto it = s.identities.table.find(address);
  if (it == s.identities.table.end()) return std::nullopt;
  return CachedIdentity{it->second.value_or(nullptr)};
}

bool SignalCache::try_put_identity(const std::string& address, const Bytes& key) {
  auto& s = *s_;
  const auto guard = s.identity_lock.try_lock();
  if (!guard) return false;
  s.identity_write(address, key);
  return true;
}

ChangeLogState SignalCache::change_log() const {
  auto& s = *s_;
  std::lock_guard g(s.change_log_mutex);
  const auto& log = s.change_log;
  return ChangeLogState{log.last_seq, log.valid_from, log.in_flight, log.window_start, log.entries.size()};
}

bool SignalCache::identity_unchanged_since(std::uint64_t since, std::string_view user) const {
  const std::uint64_t hash = user_hash(address_user_part(user));
  auto& s = *s_;
  std::lock_guard g(s.change_log_mutex);
  const auto& log = s.change_log;
  if (since < log.valid_from || log.last_seq < since || log.last_seq == UINT64_MAX) return false;
  for (auto it = log.entries.rbegin(); it != log.entries.rend() && it->first > since; ++it)
    if (it->second == hash) return false;
  return true;
}

// [the identity change log]
ChangeLogGuard::~ChangeLogGuard() {
  if (state_ != nullptr) state_->change_log_end();
}

namespace {

/// Log mutex held: one more change in flight under a new sequence number;
/// answers whether the number may still be recorded (the last two values
/// of the counter are never recorded).
bool open_change(detail::ChangeLog& log) {
  if (log.in_flight == 0) log.window_start = log.last_seq;
  const std::uint64_t old = log.last_seq;
  log.last_seq = old == UINT64_MAX ? old : old + 1;
  ++log.in_flight;
  return old < UINT64_MAX - 1;
}

void append_change(detail::ChangeLog& log, std::uint64_t hash) {
  if (log.entries.size() >= detail::kJournalSize) {
    const std::uint64_t dropped = log.entries.front().first;
    log.entries.pop_front();
    log.valid_from = dropped == UINT64_MAX ? dropped : dropped + 1;
  }
  log.entries.emplace_back(log.last_seq, hash);
}

}  // namespace

SignalCache::UserChange SignalCache::begin_user_change(std::string_view user) {
  auto& s = *s_;
  const std::uint64_t hash = user_hash(address_user_part(user));
  std::lock_guard g(s.change_log_mutex);
  if (open_change(s.change_log)) append_change(s.change_log, hash);
  return UserChange(s);
}

SignalCache::UserChange::UserChange(UserChange&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

SignalCache::UserChange::~UserChange() {
  if (state_ != nullptr) state_->change_log_end();
}

std::optional<ChangeLogGuard> SignalCacheState::note_identity_change(const std::string& address,
                                                                     const Bytes& key) {
  // A first identity for an address the cache knows to have none, or the
  // same bytes again, is no change.
  if (auto it = identities.table.find(address); it != identities.table.end())
    if (!it->second || **it->second == key) return std::nullopt;
  const std::uint64_t hash = user_hash(address_user(address));
  std::lock_guard g(change_log_mutex);
  if (open_change(change_log)) append_change(change_log, hash);
  return std::optional<ChangeLogGuard>(std::in_place, *this);
}

ChangeLogGuard SignalCacheState::note_identity_removal(const std::string& address) {
  const std::uint64_t hash = user_hash(address_user(address));
  std::lock_guard g(change_log_mutex);
  if (open_change(change_log)) append_change(change_log, hash);
  return ChangeLogGuard(*this);
}

ChangeLogGuard SignalCacheState::wipe_change_log() {
  std::lock_guard g(change_log_mutex);
  if (open_change(change_log)) {
    change_log.valid_from = change_log.last_seq;
    change_log.entries.clear();
  }
  return ChangeLogGuard(*this);
}

void SignalCacheState::change_log_end() noexcept {
  std::lock_guard g(change_log_mutex);
  if (change_log.in_flight > 0) --change_log.in_flight;
}

void SignalCacheState::identity_write(const std::string& address, Bytes key) {
  const auto change = note_identity_change(address, key);
  auto it = identities.table.find(address);
  const bool same = it != identities.table.end() && it->second && **it->second == key;
  if (!same) {
    identities.put(address, std::make_shared<const Bytes>(std::move(key)));
    identities.dirty.insert(address);
    identities.deleted.erase(address);
  }
  compact_identities();
  // `change` is dropped here, after the write: the change is applied.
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
  const auto wipe = s.wipe_change_log();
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
  // `wipe` is dropped here: the discard is complete.
}

ferrule::ferrobase::support::Task<void> SignalCache::defer_pre_key_removal(std::string address,
                                                               std::uint32_t pre_key_id) {
  auto guard = co_await s_->pending_lock.lock();
  s_->pending_pre_keys[pre_key_id] = std::make_shared<const std::string>(std::move(address));
}

}  // namespace ferrule::ferrobase::store
