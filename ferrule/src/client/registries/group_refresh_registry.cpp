#include "ferrule/src/client/registries/group_refresh_registry.h"

#include <utility>
#include <vector>

#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::client::registries {

namespace {

using ferrule::ferrobase::binary::JidServer;

/// Servers whose JIDs do not carry the agent as part of the address.
bool agent_ignored(JidServer server) noexcept {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

/// Small initial room: a connection refreshes few groups at once.
constexpr std::size_t kInitialBuckets = 8;

}  // namespace

bool same_gate_jid(const Jid& a, const Jid& b) noexcept {
  if (a.server != b.server || a.device != b.device || a.integrator != b.integrator) return false;
  if (a.user.view() != b.user.view()) return false;
  return agent_ignored(a.server) || a.agent == b.agent;
}

std::size_t GroupRefreshRegistry::GateKeyHash::operator()(const GateKey& k) const noexcept {
  ferrule::ferrobase::support::SipHasher<1, 3> hasher(key);
  for (int shift = 0; shift < 64; shift += 8) hasher.write_byte(static_cast<std::uint8_t>(k.generation >> shift));
  hasher.write(k.group.user.view());
  hasher.write_byte(0xFF);  // ends the user text
  hasher.write_byte(static_cast<std::uint8_t>(k.group.server));
  hasher.write_byte(static_cast<std::uint8_t>(k.group.device & 0xFF));
  hasher.write_byte(static_cast<std::uint8_t>(k.group.device >> 8));
  hasher.write_byte(static_cast<std::uint8_t>(k.group.integrator & 0xFF));
  hasher.write_byte(static_cast<std::uint8_t>(k.group.integrator >> 8));
  if (!agent_ignored(k.group.server)) hasher.write_byte(k.group.agent);
  return static_cast<std::size_t>(hasher.finish());
}

std::size_t GroupRefreshRegistry::TextHash::operator()(const std::string& text) const noexcept {
  return static_cast<std::size_t>(ferrule::ferrobase::support::sip_hash_1_3(text, key));
}

GroupRefreshRegistry::GateTable GroupRefreshRegistry::fresh_gates() {
  return GateTable(kInitialBuckets, GateKeyHash{ferrule::cache::random_hash_key()});
}

GroupRefreshRegistry::WaiterTable GroupRefreshRegistry::fresh_waiters() {
  return WaiterTable(kInitialBuckets, TextHash{ferrule::cache::random_hash_key()});
}

GroupRefreshRegistry::GroupRefreshRegistry() : gates_(fresh_gates()), waiters_(fresh_waiters()) {}

RefreshGate GroupRefreshRegistry::gate(std::uint64_t generation, const Jid& group) {
  const std::lock_guard lock(gates_mutex_);
  auto [at, inserted] = gates_.try_emplace(GateKey{generation, group}, nullptr);
  if (inserted) at->second = std::make_shared<ferrule::ferrobase::support::AsyncMutex>();
  return at->second;
}

void GroupRefreshRegistry::remove_gate_if_same(std::uint64_t generation, const Jid& group, const RefreshGate& gate) {
  const std::lock_guard lock(gates_mutex_);
  const auto at = gates_.find(GateKey{generation, group});
  if (at == gates_.end() || at->second != gate) return;
  gates_.erase(at);
  if (gates_.empty()) gates_ = fresh_gates();
}

std::size_t GroupRefreshRegistry::gate_count() const {
  const std::lock_guard lock(gates_mutex_);
  return gates_.size();
}

void GroupRefreshRegistry::add_waiter(std::string key, RefreshResponder responder) {
  RefreshResponder replaced;
  {
    const std::lock_guard lock(waiters_mutex_);
    auto& slot = waiters_[std::move(key)];
    replaced = std::move(slot);
    slot = std::move(responder);
  }
  // `replaced` closes here, outside the mutex.
}

RefreshResponder GroupRefreshRegistry::take_waiter(const std::string& key) {
  const std::lock_guard lock(waiters_mutex_);
  const auto at = waiters_.find(key);
  if (at == waiters_.end()) return {};
  auto responder = std::move(at->second);
  waiters_.erase(at);
  return responder;
}

std::size_t GroupRefreshRegistry::waiter_count() const {
  const std::lock_guard lock(waiters_mutex_);
  return waiters_.size();
}

void GroupRefreshRegistry::reset() {
  {
    const std::lock_guard lock(gates_mutex_);
    gates_ = fresh_gates();
  }
  WaiterTable taken = fresh_waiters();
  {
    const std::lock_guard lock(waiters_mutex_);
    std::swap(taken, waiters_);
  }
  // Each responder dropped unsent closes its hand-over and wakes the task
  // waiting on it; done here, after the mutex is let go.
  taken.clear();
}

}  // namespace ferrule::client::registries
