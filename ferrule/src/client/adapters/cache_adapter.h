// cache_adapter.h - the client's per-key locks: one asynchronous mutex per
// peer device (keyed by its Signal protocol address text, or by a user's
// bare JID text) in `session_locks`, and one per chat, group or the status
// broadcast in `chat_locks`. Both are made on first use by single-flight
// initialisation, so concurrent first requests agree on one mutex, and kept
// while anyone holds them (see lock_tables.h).
//
//   cache::LockObject session = co_await cache_adapter::get_or_init(caches, address_text);
//   auto hold = co_await session->lock();
//
//   cache_adapter::ChatLockGuard chat = co_await cache_adapter::lock_entry(caches, group_jid);
//
// Lock order: a chat or session lock is taken before the LID-PN and the
// device-topology locks, never while holding them.
#ifndef FERRULE_SRC_CLIENT_ADAPTERS_CACHE_ADAPTER_H
#define FERRULE_SRC_CLIENT_ADAPTERS_CACHE_ADAPTER_H

#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lock_tables.h"

namespace ferrule::client::adapters::cache_adapter {

/// A locked chat: keeps the mutex alive and unlocks it (waking one waiter)
/// when destroyed.
using ChatLockGuard = ferrule::cache::HeldLock;

/// The mutex of `key` in `session_locks`, unlocked; the caller locks it for
/// the time of its work on that device (or user). Never fails.
[[nodiscard]] ferrule::ferrobase::support::Task<ferrule::cache::LockObject> get_or_init(
    const ferrule::cache::ClientCaches& caches, std::string_view key);

/// The mutex of `jid` in `chat_locks`, locked: waits while another task
/// holds it. Never fails.
[[nodiscard]] ferrule::ferrobase::support::Task<ChatLockGuard> lock_entry(const ferrule::cache::ClientCaches& caches,
                                                                          const ferrule::ferrobase::binary::Jid& jid);

}  // namespace ferrule::client::adapters::cache_adapter

#endif  // FERRULE_SRC_CLIENT_ADAPTERS_CACHE_ADAPTER_H
