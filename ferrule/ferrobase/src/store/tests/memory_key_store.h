// memory_key_store.h - an in-memory SignalKeyStore for the cache's tests:
// rows in maps, a log of the calls made, failure injection per operation
// and gates that hold an operation at its start until the test opens them.
#ifndef FERRULE_FERROBASE_SRC_STORE_TESTS_MEMORY_KEY_STORE_H
#define FERRULE_FERROBASE_SRC_STORE_TESTS_MEMORY_KEY_STORE_H

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/src/store/backend_vocabulary.h"

namespace ferrule::ferrobase::store::testing {

/// Holds tasks at `pass()` until `open()`; counts the tasks that arrived.
class Gate {
 public:
  [[nodiscard]] ferrule::ferrobase::support::Task<void> pass() {
    ++arrived_;
    auto passing = co_await lock_.lock();
  }
  void open() { closed_.reset(); }
  [[nodiscard]] int arrived() const noexcept { return arrived_; }

 private:
  ferrule::ferrobase::support::AsyncMutex lock_;
  std::optional<ferrule::ferrobase::support::AsyncHold> closed_ = lock_.try_lock();
  std::atomic<int> arrived_{0};
};

class MemoryKeyStore final : public SignalKeyStore {
 public:
  // The rows. Tests read them between runs; tasks on several threads reach
  // them only through the operations, which lock `data_mutex`.
  std::map<std::string, Bytes> sessions, sender_keys;
  std::map<std::string, Key32> identities;
  std::map<std::uint32_t, Bytes> prekeys;
  std::mutex data_mutex;
  bool knows_everyone = false;

  /// The names of the operations called so far, in order.
  std::vector<std::string> call_log() {
    std::lock_guard g(mutex_);
    return calls_;
  }
  void clear_log() {
    std::lock_guard g(mutex_);
    calls_.clear();
  }
  /// How often `op` was called.
  [[nodiscard]] std::size_t count(const std::string& op) {
    std::lock_guard g(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), op));
  }
  /// Makes `op` fail with a validation error "injected failure" (or succeed again).
  void set_failing(const std::string& op, bool failing = true) {
    std::lock_guard g(mutex_);
    if (failing)
      failing_.insert(op);
    else
      failing_.erase(op);
  }
  /// Holds every later call of `op` at its start until `gate` opens.
  void hold(const std::string& op, Gate& gate) {
    std::lock_guard g(mutex_);
    gates_[op] = &gate;
  }
  void release_holds() {
    std::lock_guard g(mutex_);
    gates_.clear();
  }

  static StoreError injected() { return StoreError::validation("injected failure"); }

 private:
  /// Logs the call, waits at its gate, and answers whether it fails.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> enter(std::string op) {
    Gate* gate = nullptr;
    {
      std::lock_guard g(mutex_);
      calls_.push_back(op);
      if (auto it = gates_.find(op); it != gates_.end()) gate = it->second;
    }
    if (gate != nullptr) co_await gate->pass();
    std::lock_guard g(mutex_);
    co_return failing_.contains(op);
  }

  std::mutex mutex_;  // guards calls_, failing_, gates_
  std::vector<std::string> calls_;
  std::set<std::string> failing_;
  std::map<std::string, Gate*> gates_;

 public:
  [[nodiscard]] StoreTask<void> identity_write(std::string a, Key32 k) override {
    if (co_await enter("identity_write")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    identities[a] = k;
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> put_identities_batch(std::vector<IdentityEntry> e) override {
    if (co_await enter("put_identities_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : e) identities[x.address] = x.key;
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<std::optional<Key32>> get_identity(std::string a) override {
    if (co_await enter("get_identity")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    auto it = identities.find(a);
    if (it == identities.end()) co_return std::optional<Key32>{};
    co_return std::optional<Key32>(it->second);
  }
  [[nodiscard]] StoreTask<void> delete_identity(std::string a) override {
    if (co_await enter("delete_identity")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    identities.erase(a);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> delete_identities_batch(std::vector<std::string> a) override {
    if (co_await enter("delete_identities_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : a) identities.erase(x);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<std::optional<Bytes>> get_session(std::string a) override {
    if (co_await enter("get_session")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    auto it = sessions.find(a);
    if (it == sessions.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(it->second);
  }
  [[nodiscard]] StoreTask<void> session_write(std::string a, Bytes r) override {
    if (co_await enter("session_write")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    sessions[a] = std::move(r);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> put_sessions_batch(std::vector<SignalRecordEntry> e) override {
    if (co_await enter("put_sessions_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : e) sessions[x.address] = x.record;
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<std::vector<SignalRecordEntry>> get_sessions_batch(std::vector<std::string> a) override {
    if (co_await enter("get_sessions_batch")) co_return std::unexpected(injected());
    std::vector<SignalRecordEntry> out;
    std::lock_guard data_lock(data_mutex);
    for (auto& x : a)
      if (sessions.contains(x)) out.push_back({x, sessions[x]});
    co_return out;
  }
  [[nodiscard]] StoreTask<void> delete_session(std::string a) override {
    if (co_await enter("delete_session")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    sessions.erase(a);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> delete_sessions_batch(std::vector<std::string> a) override {
    if (co_await enter("delete_sessions_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : a) sessions.erase(x);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<bool> has_session(std::string a) override {
    if (co_await enter("has_session")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    co_return sessions.contains(a);
  }
  [[nodiscard]] StoreTask<bool> get_identities_and_sessions(std::string user) override {
    (void)user;
    if (co_await enter("get_identities_and_sessions")) co_return std::unexpected(injected());
    const bool known = knows_everyone;
    co_return known;
  }
  [[nodiscard]] StoreTask<void> store_prekey(std::uint32_t id, Bytes r, bool uploaded) override {
    (void)uploaded;
    if (co_await enter("store_prekey")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    prekeys[id] = std::move(r);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> store_prekeys_batch(std::vector<PreKeyEntry> p, bool uploaded) override {
    (void)uploaded;
    if (co_await enter("store_prekeys_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : p) prekeys[x.id] = x.record;
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<std::optional<Bytes>> get_prekey(std::uint32_t id) override {
    if (co_await enter("get_prekey")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    auto it = prekeys.find(id);
    if (it == prekeys.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(it->second);
  }
  [[nodiscard]] StoreTask<std::vector<PreKeyEntry>> get_prekeys_batch(std::vector<std::uint32_t>) override {
    co_return std::vector<PreKeyEntry>{};
  }
  [[nodiscard]] StoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t>) override {
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> remove_prekey(std::uint32_t id) override {
    if (co_await enter("remove_prekey")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    prekeys.erase(id);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) override {
    if (co_await enter("remove_prekeys_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto id : ids) prekeys.erase(id);
    co_return StoreResult<void>{};
  }
  StoreTask<std::uint32_t> query_prekeys() override { co_return 0u; }
  StoreTask<void> store_signed_prekey(std::uint32_t, Bytes) override { co_return StoreResult<void>{}; }
  [[nodiscard]] StoreTask<std::optional<Bytes>> get_signed_prekey(std::uint32_t) override {
    co_return std::optional<Bytes>{};
  }
  StoreTask<std::vector<PreKeyEntry>> get_signed_prekeys() override { co_return std::vector<PreKeyEntry>{}; }
  StoreTask<void> remove_signed_prekey(std::uint32_t) override { co_return StoreResult<void>{}; }
  [[nodiscard]] StoreTask<void> put_sender_key(std::string n, Bytes r) override {
    if (co_await enter("put_sender_key")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    sender_keys[n] = std::move(r);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> put_sender_keys_batch(std::vector<SignalRecordEntry> e) override {
    if (co_await enter("put_sender_keys_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : e) sender_keys[x.address] = x.record;
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<std::optional<Bytes>> get_sender_key(std::string n) override {
    if (co_await enter("get_sender_key")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    auto it = sender_keys.find(n);
    if (it == sender_keys.end()) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(it->second);
  }
  [[nodiscard]] StoreTask<void> delete_sender_key(std::string n) override {
    if (co_await enter("delete_sender_key")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    sender_keys.erase(n);
    co_return StoreResult<void>{};
  }
  [[nodiscard]] StoreTask<void> delete_sender_keys_batch(std::vector<std::string> n) override {
    if (co_await enter("delete_sender_keys_batch")) co_return std::unexpected(injected());
    std::lock_guard data_lock(data_mutex);
    for (auto& x : n) sender_keys.erase(x);
    co_return StoreResult<void>{};
  }
};

}  // namespace ferrule::ferrobase::store::testing

#endif  // FERRULE_FERROBASE_SRC_STORE_TESTS_MEMORY_KEY_STORE_H
