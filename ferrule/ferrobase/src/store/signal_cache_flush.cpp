// The flush: the one path by which the cache's marked changes reach the
// store, in batches, plus the removal of one-time pre-keys whose
// consumption has become safe.
#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"

namespace ferrobase::store {
namespace {

using detail::SessionAbsent;
using detail::SessionCheckedOut;
using detail::SessionEntry;
using detail::SessionPresent;
using Guard = ferrobase_libsignal::protocol::storage::AsyncLockGuard;

SignalCacheError wrap(StoreError e) { return SignalCacheError{std::string(), std::move(e)}; }

ferrule_support::Task<Guard> lock_mutex(AsyncMutex& m) {
  co_await m.lock();
  co_return Guard(m);
}

ferrule_support::Task<Guard> lock_sessions(SignalCacheState& s) {
  co_await s.session_lock.lock();
  s.apply_put_back_queue();
  co_return Guard(s.session_lock);
}

template <class T>
bool same_object(const std::weak_ptr<T>& w, const std::shared_ptr<T>& p) {
  return p && !w.owner_before(p) && !p.owner_before(w);
}

/// The record an entry holds for writing: Present, or CheckedOut with a retained record.
std::shared_ptr<const SessionRecord> writable_record(const SessionEntry& e) {
  if (const auto* p = std::get_if<SessionPresent>(&e)) return p->record;
  if (const auto* c = std::get_if<SessionCheckedOut>(&e)) return c->retained;
  return nullptr;
}

/// 2 keep, 1 remove, 0 ask the store (both locks held by the caller).
std::uint8_t pre_key_removal_verdict(SignalCacheState& s, std::uint32_t id,
                                     const std::shared_ptr<const std::string>& address) {
  auto it = s.pending_pre_keys.find(id);
  if (it == s.pending_pre_keys.end() || it->second != address) return 2;
  if (s.sessions.dirty.count(*address) || s.sessions.deleted.count(*address)) return 2;
  auto e = s.sessions.table.find(*address);
  if (e == s.sessions.table.end()) return 0;
  if (std::holds_alternative<SessionPresent>(e->second)) return 1;
  if (std::holds_alternative<SessionCheckedOut>(e->second)) return 2;
  return 0;
}

struct PreKeyCandidate {
  std::uint32_t id = 0;
  std::shared_ptr<const std::string> address;
  std::uint8_t verdict = 0;
};

CacheTask<void> flush_sessions(SignalCacheState& s, SignalKeyStore& store) {
  std::vector<SignalRecordEntry> writes;
  std::vector<std::pair<std::string, std::weak_ptr<const SessionRecord>>> confirmations;
  std::vector<std::string> deletes;
  std::vector<PreKeyCandidate> candidates;
  {
    auto guard = co_await lock_sessions(s);
    for (const auto& key : s.sessions.dirty) {
      auto it = s.sessions.table.find(key);
      if (it == s.sessions.table.end()) continue;
      auto record = writable_record(it->second);
      if (!record) continue;
      writes.push_back(SignalRecordEntry{key, record->to_stored(s.sessions.epoch)});
      confirmations.emplace_back(key, record);
    }
    auto pending_guard = co_await lock_mutex(s.pending_lock);
    for (const auto& [id, address] : s.pending_pre_keys) candidates.push_back(PreKeyCandidate{id, address, 0});
    deletes.assign(s.sessions.deleted.begin(), s.sessions.deleted.end());
  }
  if (!writes.empty()) {
    auto r = co_await store.put_sessions_batch(std::move(writes));
    if (!r) co_return std::unexpected(wrap(std::move(r).error()));
    auto guard = co_await lock_sessions(s);
    for (const auto& [key, weak] : confirmations) {
      auto it = s.sessions.table.find(key);
      if (it == s.sessions.table.end()) continue;
      if (!same_object(weak, writable_record(it->second))) continue;
      s.sessions.dirty.erase(key);
      s.sessions.prompt.erase(key);
      s.sessions.sync_prompt_flag();
      if (auto* c = std::get_if<SessionCheckedOut>(&it->second)) c->retained.reset();
    }
    s.compact_sessions();
  }
  if (!deletes.empty()) {
    auto r = co_await store.delete_sessions_batch(deletes);
    if (!r) co_return std::unexpected(wrap(std::move(r).error()));
    auto guard = co_await lock_sessions(s);
    for (const auto& key : deletes) {
      auto it = s.sessions.table.find(key);
      if (it == s.sessions.table.end() || !std::holds_alternative<SessionAbsent>(it->second)) continue;
      s.sessions.deleted.erase(key);
      s.sessions.prompt.erase(key);
      s.sessions.sync_prompt_flag();
    }
    s.compact_sessions();
  }
  if (candidates.empty()) co_return CacheResult<void>{};

  Epoch epoch{};
  {
    auto guard = co_await lock_sessions(s);
    auto pending_guard = co_await lock_mutex(s.pending_lock);
    for (auto& c : candidates) c.verdict = pre_key_removal_verdict(s, c.id, c.address);
    epoch = s.sessions.epoch;
  }
  for (auto& c : candidates) {
    if (c.verdict != 0) continue;
    auto row = co_await store.get_session(*c.address);
    if (!row) co_return std::unexpected(wrap(std::move(row).error()));
    if (!*row) {
      c.verdict = 2;
      continue;
    }
    c.verdict = load_session_row(*c.address, *row, epoch) ? 1 : 2;
  }
  auto guard = co_await lock_sessions(s);
  auto pending_guard = co_await lock_mutex(s.pending_lock);
  std::vector<std::uint32_t> removals;
  for (const auto& c : candidates) {
    const std::uint8_t fresh = pre_key_removal_verdict(s, c.id, c.address);
    if (fresh == 1 || (fresh == 0 && c.verdict == 1)) removals.push_back(c.id);
  }
  if (removals.empty()) co_return CacheResult<void>{};
  auto r = co_await store.remove_prekeys_batch(removals);
  if (!r) co_return std::unexpected(wrap(std::move(r).error()));
  for (const auto id : removals) s.pending_pre_keys.erase(id);
  co_return CacheResult<void>{};
}

CacheTask<void> flush_identities(SignalCacheState& s, SignalKeyStore& store) {
  std::vector<IdentityEntry> writes;
  std::vector<std::pair<std::string, std::weak_ptr<const Bytes>>> confirmations;
  std::vector<std::string> deletes;
  {
    auto guard = co_await lock_mutex(s.identity_lock);
    for (const auto& key : s.identities.dirty) {
      auto it = s.identities.table.find(key);
      if (it == s.identities.table.end() || !it->second) continue;
      const auto& value = *it->second;
      if (value->size() != 32)
        co_return std::unexpected(SignalCacheError{
            fmt::format("Corrupted identity key for {}: expected 32 bytes, got {}", key, value->size()), std::nullopt});
      IdentityEntry e;
      e.address = key;
      std::copy(value->begin(), value->end(), e.key.begin());
      writes.push_back(std::move(e));
      confirmations.emplace_back(key, value);
    }
    deletes.assign(s.identities.deleted.begin(), s.identities.deleted.end());
  }
  if (!writes.empty()) {
    auto r = co_await store.put_identities_batch(std::move(writes));
    if (!r) co_return std::unexpected(wrap(std::move(r).error()));
    auto guard = co_await lock_mutex(s.identity_lock);
    for (const auto& [key, weak] : confirmations) {
      auto it = s.identities.table.find(key);
      if (it == s.identities.table.end() || !it->second || !same_object(weak, *it->second)) continue;
      s.identities.dirty.erase(key);
    }
    s.compact_identities();
  }
  if (!deletes.empty()) {
    auto r = co_await store.delete_identities_batch(deletes);
    if (!r) co_return std::unexpected(wrap(std::move(r).error()));
    auto guard = co_await lock_mutex(s.identity_lock);
    for (const auto& key : deletes) {
      auto it = s.identities.table.find(key);
      if (it == s.identities.table.end() || it->second) continue;
      s.identities.deleted.erase(key);
    }
    s.compact_identities();
  }
  co_return CacheResult<void>{};
}

CacheTask<void> flush_sender_keys(SignalCacheState& s, SignalKeyStore& store) {
  std::vector<SignalRecordEntry> writes;
  std::vector<std::pair<std::string, std::weak_ptr<const SenderKeyRecord>>> confirmations;
  std::vector<std::string> deletes;
  {
    auto guard = co_await lock_mutex(s.sender_key_map_lock);
    for (const auto& key : s.sender_keys.dirty) {
      auto it = s.sender_keys.table.find(key);
      if (it == s.sender_keys.table.end()) continue;
      if (!it->second) {
        deletes.push_back(key);
        continue;
      }
      const auto& record = *it->second;
      writes.push_back(SignalRecordEntry{key, record->to_stored(s.sender_keys.epoch)});
      confirmations.emplace_back(key, record);
    }
  }
  if (!deletes.empty()) {
    auto r = co_await store.delete_sender_keys_batch(deletes);
    if (!r) co_return std::unexpected(wrap(std::move(r).error()));
    auto guard = co_await lock_mutex(s.sender_key_map_lock);
    for (const auto& key : deletes) {
      auto it = s.sender_keys.table.find(key);
      if (it == s.sender_keys.table.end() || it->second) continue;
      s.sender_keys.dirty.erase(key);
      s.sender_keys.prompt.erase(key);
      s.sender_keys.sync_prompt_flag();
    }
    s.compact_sender_keys();
  }
  if (!writes.empty()) {
    auto r = co_await store.put_sender_keys_batch(std::move(writes));
    if (!r) co_return std::unexpected(wrap(std::move(r).error()));
    auto guard = co_await lock_mutex(s.sender_key_map_lock);
    for (const auto& [key, weak] : confirmations) {
      auto it = s.sender_keys.table.find(key);
      if (it == s.sender_keys.table.end() || !it->second || !same_object(weak, *it->second)) continue;
      s.sender_keys.dirty.erase(key);
      s.sender_keys.prompt.erase(key);
      s.sender_keys.sync_prompt_flag();
    }
    s.compact_sender_keys();
  }
  co_return CacheResult<void>{};
}

}  // namespace

CacheTask<void> SignalCache::flush(SignalKeyStore& store) {
  auto flush_guard = co_await lock_mutex(s_->flush_lock);
  auto sessions = co_await flush_sessions(*s_, store);
  if (!sessions) co_return sessions;
  auto identities = co_await flush_identities(*s_, store);
  if (!identities) co_return identities;
  co_return co_await flush_sender_keys(*s_, store);
}

}  // namespace ferrobase::store
