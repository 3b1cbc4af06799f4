// The flush: the one path by which the cache's marked changes reach the
// store, in batches, plus the removal of one-time pre-keys whose
// consumption has become safe.
//
// A mark is cleared only after the store call that wrote it succeeded, and
// only while the entry still holds the very object that was written (or,
// for a deletion, still says absent). A failed call ends the flush with an
// error naming it; its marks and everything of later steps stay as they
// were, so the next flush writes them.
#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::store {
namespace {

using detail::SessionAbsent;
using detail::SessionCheckedOut;
using detail::SessionEntry;
using detail::SessionPresent;

/// Whether `current` is the very object `written` refers to (not a copy).
template <class T>
bool same_object(const std::weak_ptr<const T>& written, const std::shared_ptr<const T>& current) {
  return current && !written.owner_before(current) && !current.owner_before(written);
}

/// The record an entry holds for writing: Present, or CheckedOut with a retained record.
std::shared_ptr<const SessionRecord> writable_record(const SessionEntry& e) {
  if (const auto* p = std::get_if<SessionPresent>(&e)) return p->record;
  if (const auto* c = std::get_if<SessionCheckedOut>(&e)) return c->retained;
  return nullptr;
}

enum class Verdict : std::uint8_t { Ask = 0, Remove = 1, Keep = 2 };

/// Whether the pending removal (id, address object) may go now; the session
/// lock and the pending lock are held by the caller.
Verdict pre_key_removal_verdict(const SignalCacheState& s, std::uint32_t id,
                                const std::shared_ptr<const std::string>& address) {
  auto it = s.pending_pre_keys.find(id);
  // Compared by object: a newer consumption of the id (even by the same
  // address text) replaced this one and is decided by a later flush.
  if (it == s.pending_pre_keys.end() || it->second != address) return Verdict::Keep;
  if (s.sessions.dirty.contains(*address) || s.sessions.deleted.contains(*address)) return Verdict::Keep;
  auto e = s.sessions.table.find(*address);
  if (e == s.sessions.table.end()) return Verdict::Ask;
  if (std::holds_alternative<SessionPresent>(e->second)) return Verdict::Remove;
  if (std::holds_alternative<SessionCheckedOut>(e->second)) return Verdict::Keep;
  return Verdict::Ask;
}

struct PreKeyCandidate {
  std::uint32_t id = 0;
  std::shared_ptr<const std::string> address;
  Verdict verdict = Verdict::Ask;
};

/// Pre-keys whose session is stored are removed from the store.
CacheTask<void> remove_consumed_pre_keys(SignalCacheState& s, SignalKeyStore& store,
                                         std::vector<PreKeyCandidate> candidates) {
  Epoch epoch{};
  {
    auto guard = co_await s.lock_sessions();
    auto pending_guard = co_await s.pending_lock.lock();
    for (auto& c : candidates) c.verdict = pre_key_removal_verdict(s, c.id, c.address);
    epoch = s.sessions.epoch;
  }
  for (auto& c : candidates) {
    if (c.verdict != Verdict::Ask) continue;
    ORVO_CO_TRY(row, detail::from_store(co_await store.get_session(*c.address), "get_session"));
    c.verdict = row && load_session_row(*c.address, row, epoch) ? Verdict::Remove : Verdict::Keep;
  }
  // Both locks stay held across the removal, so that no session change and
  // no new consumption comes between the final verdict and the removal.
  auto guard = co_await s.lock_sessions();
  auto pending_guard = co_await s.pending_lock.lock();
  std::vector<std::uint32_t> removals;
  for (const auto& c : candidates) {
    const Verdict fresh = pre_key_removal_verdict(s, c.id, c.address);
    if (fresh == Verdict::Remove || (fresh == Verdict::Ask && c.verdict == Verdict::Remove))
      removals.push_back(c.id);
  }
  if (removals.empty()) co_return CacheResult<void>{};
  ORVO_CO_TRY_VOID(detail::from_store(co_await store.remove_prekeys_batch(removals), "remove_prekeys_batch"));
  for (const auto id : removals) s.pending_pre_keys.erase(id);
  co_return CacheResult<void>{};
}

CacheTask<void> flush_sessions(SignalCacheState& s, SignalKeyStore& store) {
  std::vector<SignalRecordEntry> writes;
  std::vector<std::pair<std::string, std::weak_ptr<const SessionRecord>>> confirmations;
  std::vector<std::string> deletes;
  std::vector<PreKeyCandidate> candidates;
  {
    auto guard = co_await s.lock_sessions();
    for (const auto& key : s.sessions.dirty) {
      auto it = s.sessions.table.find(key);
      if (it == s.sessions.table.end()) continue;
      auto record = writable_record(it->second);
      if (!record) continue;
      writes.push_back(SignalRecordEntry{key, record->to_stored(s.sessions.epoch)});
      confirmations.emplace_back(key, record);
    }
    auto pending_guard = co_await s.pending_lock.lock();
    for (const auto& [id, address] : s.pending_pre_keys) candidates.push_back(PreKeyCandidate{id, address});
    deletes.assign(s.sessions.deleted.begin(), s.sessions.deleted.end());
  }
  if (!writes.empty()) {
    ORVO_CO_TRY_VOID(
        detail::from_store(co_await store.put_sessions_batch(std::move(writes)), "put_sessions_batch"));
    auto guard = co_await s.lock_sessions();
    for (const auto& [key, written] : confirmations) {
      auto it = s.sessions.table.find(key);
      if (it == s.sessions.table.end() || !same_object(written, writable_record(it->second))) continue;
      s.sessions.dirty.erase(key);
      s.sessions.prompt.erase(key);
      if (auto* c = std::get_if<SessionCheckedOut>(&it->second)) c->retained.reset();
    }
    s.sessions.sync_prompt_flag();
    s.compact_sessions();
  }
  if (!deletes.empty()) {
    ORVO_CO_TRY_VOID(
        detail::from_store(co_await store.delete_sessions_batch(deletes), "delete_sessions_batch"));
    auto guard = co_await s.lock_sessions();
    for (const auto& key : deletes) {
      auto it = s.sessions.table.find(key);
      if (it == s.sessions.table.end() || !std::holds_alternative<SessionAbsent>(it->second)) continue;
      s.sessions.deleted.erase(key);
      s.sessions.prompt.erase(key);
    }
    s.sessions.sync_prompt_flag();
    s.compact_sessions();
  }
  if (candidates.empty()) co_return CacheResult<void>{};
  co_return co_await remove_consumed_pre_keys(s, store, std::move(candidates));
}

CacheTask<void> flush_identities(SignalCacheState& s, SignalKeyStore& store) {
  std::vector<IdentityEntry> writes;
  std::vector<std::pair<std::string, std::weak_ptr<const Bytes>>> confirmations;
  std::vector<std::string> deletes;
  {
    auto guard = co_await s.identity_lock.lock();
    for (const auto& key : s.identities.dirty) {
      auto it = s.identities.table.find(key);
      if (it == s.identities.table.end() || !it->second) continue;
      const auto& value = *it->second;
      if (value->size() != 32)
        co_return std::unexpected(SignalCacheError::corrupted_identity(key, value->size()));
      IdentityEntry e;
      e.address = key;
      std::copy(value->begin(), value->end(), e.key.begin());
      writes.push_back(std::move(e));
      confirmations.emplace_back(key, value);
    }
    deletes.assign(s.identities.deleted.begin(), s.identities.deleted.end());
  }
  if (!writes.empty()) {
    ORVO_CO_TRY_VOID(
        detail::from_store(co_await store.put_identities_batch(std::move(writes)), "put_identities_batch"));
    auto guard = co_await s.identity_lock.lock();
    for (const auto& [key, written] : confirmations) {
      auto it = s.identities.table.find(key);
      if (it == s.identities.table.end() || !it->second || !same_object(written, *it->second)) continue;
      s.identities.dirty.erase(key);
    }
    s.compact_identities();
  }
  if (!deletes.empty()) {
    ORVO_CO_TRY_VOID(
        detail::from_store(co_await store.delete_identities_batch(deletes), "delete_identities_batch"));
    auto guard = co_await s.identity_lock.lock();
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
    auto guard = co_await s.sender_key_map_lock.lock();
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
    ORVO_CO_TRY_VOID(
        detail::from_store(co_await store.delete_sender_keys_batch(deletes), "delete_sender_keys_batch"));
    auto guard = co_await s.sender_key_map_lock.lock();
    for (const auto& key : deletes) {
      auto it = s.sender_keys.table.find(key);
      if (it == s.sender_keys.table.end() || it->second) continue;
      s.sender_keys.dirty.erase(key);
      s.sender_keys.prompt.erase(key);
    }
    s.sender_keys.sync_prompt_flag();
    s.compact_sender_keys();
  }
  if (!writes.empty()) {
    ORVO_CO_TRY_VOID(
        detail::from_store(co_await store.put_sender_keys_batch(std::move(writes)), "put_sender_keys_batch"));
    auto guard = co_await s.sender_key_map_lock.lock();
    for (const auto& [key, written] : confirmations) {
      auto it = s.sender_keys.table.find(key);
      if (it == s.sender_keys.table.end() || !it->second || !same_object(written, *it->second)) continue;
      s.sender_keys.dirty.erase(key);
      s.sender_keys.prompt.erase(key);
    }
    s.sender_keys.sync_prompt_flag();
    s.compact_sender_keys();
  }
  co_return CacheResult<void>{};
}

}  // namespace

CacheTask<void> SignalCache::flush(SignalKeyStore& store) {
  auto flush_guard = co_await s_->flush_lock.lock();
  ORVO_CO_TRY_VOID(co_await flush_sessions(*s_, store));
  ORVO_CO_TRY_VOID(co_await flush_identities(*s_, store));
  co_return co_await flush_sender_keys(*s_, store);
}

}  // namespace ferrule::ferrobase::store
