// memory_key_store.h - an in-memory SignalKeyStore for the cache's tests:
// rows in maps, a log of the calls made, failure injection per operation
// and an optional gate that holds reads until the test opens it.
#ifndef FERRULE_FERROBASE_SRC_STORE_TESTS_MEMORY_KEY_STORE_H
#define FERRULE_FERROBASE_SRC_STORE_TESTS_MEMORY_KEY_STORE_H

#include <boost/asio/awaitable.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/storage/async_mutex.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"

namespace ferrobase::store::testing {

class MemoryKeyStore final : public SignalKeyStore {
 public:
  std::map<std::string, Bytes> sessions, sender_keys;
  std::map<std::string, Key32> identities;
  std::map<std::uint32_t, Bytes> prekeys;
  std::vector<std::string> calls;
  std::set<std::string> failing;  // operation names that fail
  std::mutex mutex;
  std::mutex data_mutex;  // guards the maps: tasks on several threads share the store
  /// When set, get_session/get_identity/get_sender_key wait for this mutex.
  ferrobase_libsignal::protocol::storage::AsyncMutex* gate = nullptr;
  bool knows_everyone = false;
  /// When set, put_sessions_batch waits for this mutex.
  ferrobase_libsignal::protocol::storage::AsyncMutex* write_gate = nullptr;

  std::vector<std::string> call_log() {
    std::lock_guard g(mutex);
    return calls;
  }

 private:
  bool note(const std::string& op) {
    std::lock_guard g(mutex);
    calls.push_back(op);
    return failing.count(op) != 0;
  }
  static StoreError failure() { return StoreError::validation("injected failure"); }
  ferrule_support::Task<void> pass_gate() {
    if (gate == nullptr) co_return;
    co_await gate->lock();
    gate->unlock();
  }

 public:
  StoreTask<void> identity_write(std::string a, Key32 k) override {
    if (note("identity_write")) co_return std::unexpected(failure());
    std::lock_guard data_lock(data_mutex);
    identities[a] = k;
    co_return StoreResult<void>{};
  }
  StoreTask<void> put_identities_batch(std::vector<IdentityEntry> e) override {
    if (note("put_identities_batch")) co_return std::unexpected(failure());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : e) identities[x.address] = x.key;
    co_return StoreResult<void>{};
  }
  StoreTask<std::optional<Key32>> get_identity(std::string a) override {
    if (note("get_identity")) co_return std::unexpected(failure());
    co_await pass_gate();
    std::lock_guard data_lock(data_mutex);
    auto it = identities.find(a);
    if (it == identities.end()) co_return std::optional<Key32>{};
    co_return std::optional<Key32>(it->second);
  }
  StoreTask<void> delete_identity(std::string a) override {
    note("delete_identity");
    std::lock_guard data_lock(data_mutex);
    identities.erase(a);
    co_return StoreResult<void>{};
  }
  StoreTask<void> delete_identities_batch(std::vector<std::string> a) override {
    if (note("delete_identities_batch")) co_return std::unexpected(failure());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : a) identities.erase(x);
    co_return StoreResult<void>{};
  }
  StoreTask<std::optional<Bytes>> get_session(std::string a) override {
    if (note("get_session")) co_return std::unexpected(failure());
    co_await pass_gate();
    std::lock_guard data_lock(data_mutex);
    auto it = sessions.find(a);
    if (it == sessions.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(it->second);
  }
  StoreTask<void> session_write(std::string a, Bytes r) override {
    note("session_write");
    std::lock_guard data_lock(data_mutex);
    sessions[a] = std::move(r);
    co_return StoreResult<void>{};
  }
  StoreTask<void> put_sessions_batch(std::vector<SignalRecordEntry> e) override {
    if (note("put_sessions_batch")) co_return std::unexpected(failure());
    if (write_gate != nullptr) {
      co_await write_gate->lock();
      write_gate->unlock();
    }
    std::lock_guard data_lock(data_mutex);
    for (auto& x : e) sessions[x.address] = x.record;
    co_return StoreResult<void>{};
  }
  StoreTask<std::vector<SignalRecordEntry>> get_sessions_batch(std::vector<std::string> a) override {
    note("get_sessions_batch");
    std::vector<SignalRecordEntry> out;
    std::lock_guard data_lock(data_mutex);
    for (auto& x : a)
      if (sessions.count(x)) out.push_back({x, sessions[x]});
    co_return out;
  }
  StoreTask<void> delete_session(std::string a) override {
    note("delete_session");
    std::lock_guard data_lock(data_mutex);
    sessions.erase(a);
    co_return StoreResult<void>{};
  }
  StoreTask<void> delete_sessions_batch(std::vector<std::string> a) override {
    if (note("delete_sessions_batch")) co_return std::unexpected(failure());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : a) sessions.erase(x);
    co_return StoreResult<void>{};
  }
  StoreTask<bool> has_session(std::string a) override {
    std::lock_guard data_lock(data_mutex);
    co_return sessions.count(a) != 0;
  }
  StoreTask<bool> get_identities_and_sessions(std::string) override {
    note("get_identities_and_sessions");
    co_return knows_everyone;
  }
  StoreTask<void> store_prekey(std::uint32_t id, Bytes r, bool) override {
    std::lock_guard data_lock(data_mutex);
    prekeys[id] = std::move(r);
    co_return StoreResult<void>{};
  }
  StoreTask<void> store_prekeys_batch(std::vector<PreKeyEntry> p, bool) override {
    std::lock_guard data_lock(data_mutex);
    for (auto& x : p) prekeys[x.id] = x.record;
    co_return StoreResult<void>{};
  }
  StoreTask<std::optional<Bytes>> get_prekey(std::uint32_t id) override {
    std::lock_guard data_lock(data_mutex);
    auto it = prekeys.find(id);
    if (it == prekeys.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(it->second);
  }
  StoreTask<std::vector<PreKeyEntry>> get_prekeys_batch(std::vector<std::uint32_t>) override {
    co_return std::vector<PreKeyEntry>{};
  }
  StoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t>) override { co_return StoreResult<void>{}; }
  StoreTask<void> remove_prekey(std::uint32_t id) override {
    std::lock_guard data_lock(data_mutex);
    prekeys.erase(id);
    co_return StoreResult<void>{};
  }
  StoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) override {
    if (note("remove_prekeys_batch")) co_return std::unexpected(failure());
    std::lock_guard data_lock(data_mutex);
    for (auto id : ids) prekeys.erase(id);
    co_return StoreResult<void>{};
  }
  StoreTask<std::uint32_t> query_prekeys() override { co_return 0u; }
  StoreTask<void> store_signed_prekey(std::uint32_t, Bytes) override { co_return StoreResult<void>{}; }
  StoreTask<std::optional<Bytes>> get_signed_prekey(std::uint32_t) override { co_return std::optional<Bytes>{}; }
  StoreTask<std::vector<PreKeyEntry>> get_signed_prekeys() override { co_return std::vector<PreKeyEntry>{}; }
  StoreTask<void> remove_signed_prekey(std::uint32_t) override { co_return StoreResult<void>{}; }
  StoreTask<void> put_sender_key(std::string n, Bytes r) override {
    std::lock_guard data_lock(data_mutex);
    sender_keys[n] = std::move(r);
    co_return StoreResult<void>{};
  }
  StoreTask<void> put_sender_keys_batch(std::vector<SignalRecordEntry> e) override {
    if (note("put_sender_keys_batch")) co_return std::unexpected(failure());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : e) sender_keys[x.address] = x.record;
    co_return StoreResult<void>{};
  }
  StoreTask<std::optional<Bytes>> get_sender_key(std::string n) override {
    if (note("get_sender_key")) co_return std::unexpected(failure());
    co_await pass_gate();
    std::lock_guard data_lock(data_mutex);
    auto it = sender_keys.find(n);
    if (it == sender_keys.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(it->second);
  }
  StoreTask<void> delete_sender_key(std::string n) override {
    std::lock_guard data_lock(data_mutex);
    sender_keys.erase(n);
    co_return StoreResult<void>{};
  }
  StoreTask<void> delete_sender_keys_batch(std::vector<std::string> n) override {
    if (note("delete_sender_keys_batch")) co_return std::unexpected(failure());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : n) sender_keys.erase(x);
    co_return StoreResult<void>{};
  }
};

}  // namespace ferrobase::store::testing

#endif  // FERRULE_FERROBASE_SRC_STORE_TESTS_MEMORY_KEY_STORE_H
