// lock_tables.h - per-key lock tables: one asynchronous mutex per key,
// made on first use and kept in a guarded PortableCache, so tasks working on
// the same key (a device's Signal session, a chat) take turns. A lock that
// any task holds, waits for or keeps to lock later is never evicted, so a
// key never has two live locks; an idle one may be evicted when the table is
// full, and the next request for its key makes a fresh one. A table full of
// locks in use does not grow: a new key's lock is handed out unstored, and
// further requests for that key wait until it is let go (PortableCache::
// get_or_init), so the key still has one live lock at a time.
//
//   SessionLockTable sessions = new_session_lock_table(kDefaultSessionLockCapacity);
//   LockObject lock = co_await lock_object(sessions, address_text);
//   auto hold = co_await lock->lock();
//
//   HeldLock held = co_await lock_entry(chats, group_jid);  // locked until dropped
#ifndef FERRULE_SRC_CACHE_LOCK_TABLES_H
#define FERRULE_SRC_CACHE_LOCK_TABLES_H

#include <cstdint>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_hold.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::cache {

/// A key's lock: a shared mutex that guards nothing but its own state.
using LockObject = std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>;

/// Keyed by a device's Signal protocol address text (or a user's bare JID
/// text).
using SessionLockTable = PortableCache<std::string, LockObject>;
/// Keyed by the JID of the chat, group or user whose work is serialised.
using ChatLockTable = PortableCache<ferrule::ferrobase::binary::Jid, LockObject>;

/// The client's default bounds.
inline constexpr std::uint64_t kDefaultSessionLockCapacity = 10'000;
inline constexpr std::uint64_t kDefaultChatLockCapacity = 512;

/// A locked key: keeps its lock object alive and unlocks it (waking one
/// waiter) when dropped, even if the table has let the entry go meanwhile.
struct HeldLock {
  LockObject lock;  // declared first: the hold is given back before the lock is let go
  ferrule::ferrobase::support::AsyncHold hold;
};

/// A table of at most `capacity` locks (0 is taken as 1), no time limits,
/// evicting only locks that nobody but the table holds.
[[nodiscard]] SessionLockTable new_session_lock_table(std::uint64_t capacity);
[[nodiscard]] ChatLockTable new_chat_lock_table(std::uint64_t capacity);

/// The key's lock object, made (unlocked) by the first of any number of
/// concurrent requests. The caller locks it for the time of its work.
[[nodiscard]] ferrule::ferrobase::support::Task<LockObject> lock_object(const SessionLockTable& table, std::string key);
[[nodiscard]] ferrule::ferrobase::support::Task<LockObject> lock_object(const ChatLockTable& table,
                                                                        ferrule::ferrobase::binary::Jid key);

/// The key's lock object, locked: waits while another task holds it.
[[nodiscard]] ferrule::ferrobase::support::Task<HeldLock> lock_entry(const SessionLockTable& table, std::string key);
[[nodiscard]] ferrule::ferrobase::support::Task<HeldLock> lock_entry(const ChatLockTable& table,
                                                                     ferrule::ferrobase::binary::Jid key);

}  // namespace ferrule::cache

// Compiled once, in lock_tables.cpp.
extern template class ferrule::cache::PortableCache<std::string, ferrule::cache::LockObject>;
extern template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid, ferrule::cache::LockObject>;

#endif  // FERRULE_SRC_CACHE_LOCK_TABLES_H
