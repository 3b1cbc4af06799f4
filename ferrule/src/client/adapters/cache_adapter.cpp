#include "ferrule/src/client/adapters/cache_adapter.h"

#include <string>
#include <utility>

namespace ferrule::client::adapters::cache_adapter {

using ferrule::ferrobase::support::Task;

Task<ferrule::cache::LockObject> get_or_init(const ferrule::cache::ClientCaches& caches, std::string_view key) {
  auto lookup = ferrule::cache::lock_object(caches.session_locks, std::string(key));
  co_return co_await std::move(lookup);
}

Task<ChatLockGuard> lock_entry(const ferrule::cache::ClientCaches& caches, const ferrule::ferrobase::binary::Jid& jid) {
  auto locking = ferrule::cache::lock_entry(caches.chat_locks, jid);
  co_return co_await std::move(locking);
}

}  // namespace ferrule::client::adapters::cache_adapter
