// The batch prefetch of sessions: one store read for every address the
// cache does not know, then the rows put in unless the address changed
// meanwhile.
#include <boost/asio/awaitable.hpp>

#include <unordered_map>
#include <unordered_set>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::store {

CacheTask<void> SignalCache::prefetch_sessions(SignalKeyStore& store, std::vector<std::string> addresses) {
  auto& s = *s_;
  std::vector<std::string> missing;
  Epoch epoch{};
  std::uint64_t seq = 0;
  {
    auto guard = co_await s.lock_sessions();
    std::unordered_set<std::string> seen;
    for (auto& address : addresses) {
      if (s.sessions.table.contains(address) || !seen.insert(address).second) continue;
      missing.push_back(std::move(address));
    }
    epoch = s.sessions.epoch;
    seq = s.sessions.eviction_sequence;
  }
  if (missing.empty()) co_return CacheResult<void>{};
  // The read runs without the lock; the eviction log tells afterwards
  // which keys went stale meanwhile.
  ORVO_CO_TRY(rows, detail::from_store(co_await store.get_sessions_batch(missing), "get_sessions_batch"));
  std::unordered_map<std::string, std::optional<Bytes>> by_key;
  by_key.reserve(std::max<std::size_t>(32, rows.size()));
  for (auto& row : rows) by_key.insert_or_assign(std::move(row.address), std::optional<Bytes>(std::move(row.record)));

  auto guard = co_await s.lock_sessions();
  if (s.sessions.epoch != epoch) co_return CacheResult<void>{};
  for (const auto& key : missing) {
    if (s.sessions.table.contains(key) || s.sessions.stale_since(seq, key)) continue;
    std::optional<Bytes> row;
    if (auto it = by_key.find(key); it != by_key.end()) row = std::move(it->second);
    auto record = load_session_row(key, row, epoch);
    detail::SessionEntry entry = detail::SessionAbsent{};
    if (record) entry = detail::SessionPresent{std::make_shared<SessionRecord>(std::move(*record))};
    s.sessions.put(key, std::move(entry));
  }
  s.compact_sessions();
  co_return CacheResult<void>{};
}

}  // namespace ferrule::ferrobase::store
