#include "ferrule/src/cache/lock_tables.h"

#include "ferrule/src/cache/portable_cache_impl.h"

namespace ferrule::cache {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::AsyncMutex;
using ferrule::ferrobase::support::Task;

template class PortableCache<std::string, LockObject>;
template class PortableCache<Jid, LockObject>;

namespace {

bool lock_is_idle(const LockObject& lock) { return only_cache_holds_value(lock); }

PortableCacheOptions<LockObject> lock_table_options(std::uint64_t capacity) {
  PortableCacheOptions<LockObject> options;
  options.max_capacity = capacity == 0 ? 1 : capacity;
  options.evict_guard = &lock_is_idle;
  return options;
}

Task<LockObject> new_lock() { co_return std::make_shared<AsyncMutex>(); }

template <class K>
Task<LockObject> object_of(const PortableCache<K, LockObject>& table, K key) {
  co_return co_await table.get_or_init(key, &new_lock);
}

template <class K>
Task<HeldLock> held_of(const PortableCache<K, LockObject>& table, K key) {
  LockObject lock = co_await object_of(table, std::move(key));
  auto hold = co_await lock->lock();
  co_return HeldLock{std::move(lock), std::move(hold)};
}

}  // namespace

SessionLockTable new_session_lock_table(std::uint64_t capacity) {
  return SessionLockTable(lock_table_options(capacity));
}

ChatLockTable new_chat_lock_table(std::uint64_t capacity) { return ChatLockTable(lock_table_options(capacity)); }

Task<LockObject> lock_object(const SessionLockTable& table, std::string key) {
  co_return co_await object_of(table, std::move(key));
}

Task<LockObject> lock_object(const ChatLockTable& table, Jid key) {
  co_return co_await object_of(table, std::move(key));
}

Task<HeldLock> lock_entry(const SessionLockTable& table, std::string key) {
  co_return co_await held_of(table, std::move(key));
}

Task<HeldLock> lock_entry(const ChatLockTable& table, Jid key) { co_return co_await held_of(table, std::move(key)); }

}  // namespace ferrule::cache
