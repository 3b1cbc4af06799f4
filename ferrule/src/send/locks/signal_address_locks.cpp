// signal_address_locks.cpp - locking the Signal addresses of a device list
// in the client's one table, and the LID form of device lists.
#include "ferrule/src/send/locks/signal_address_locks.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"

namespace ferrule::send::locks {

void AddressGuards::release() noexcept {
  // Front to back: the order in which they were taken.
  for (auto& held : held_) {
    held.hold.release();
    held.lock.reset();
  }
  held_.clear();
}

std::string signal_address_text(const Jid& device) {
  return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(device).text());
}

ferrule::cache::SessionLockTable address_lock_table(const ferrule::client::Client& client) {
  return client.signal_address_locks();
}

Task<AddressGuards> lock_device_sessions(ferrule::cache::SessionLockTable table, std::vector<Jid> devices) {
  if (devices.empty()) co_return AddressGuards{};
  std::vector<ferrule::cache::HeldLock> held;
  held.reserve(devices.size());
  // Each address once: a second lock of the same address would wait on the
  // guard this task already holds.
  std::unordered_set<std::string> taken;
  taken.reserve(devices.size());
  std::string key;
  for (const auto& device : devices) {
    key = signal_address_text(device);
    if (!taken.insert(key).second) continue;
    auto locking = ferrule::cache::lock_entry(table, key);
    auto lock = co_await std::move(locking);
    held.push_back(std::move(lock));
  }
  co_return AddressGuards(std::move(held));
}

Task<AddressGuards> lock_device_sessions(const ferrule::client::Client& client, std::vector<Jid> devices) {
  if (devices.empty()) co_return AddressGuards{};
  auto locking = lock_device_sessions(client.signal_address_locks(), std::move(devices));
  co_return co_await std::move(locking);
}

Task<ferrule::cache::HeldLock> lock_address(const ferrule::client::Client& client, Jid device) {
  // The table copy lives in this frame while the lock is awaited.
  const ferrule::cache::SessionLockTable table = client.signal_address_locks();
  auto locking = ferrule::cache::lock_entry(table, signal_address_text(device));
  co_return co_await std::move(locking);
}

namespace {

Task<Jid> resolve_with_client(std::weak_ptr<ferrule::client::Client> weak, Jid jid) {
  const auto client = weak.lock();
  if (!client) co_return jid;
  auto resolving = ferrule::send::sent_messages::resolve_lid_jid(*client, std::move(jid));
  co_return co_await std::move(resolving);
}

}  // namespace

LidResolver lid_resolver_of(const std::shared_ptr<ferrule::client::Client>& client) {
  std::weak_ptr<ferrule::client::Client> weak = client;
  return [weak](Jid jid) { return resolve_with_client(weak, std::move(jid)); };
}

Task<std::vector<Jid>> resolve_lid_jids(LidResolver resolve, std::vector<Jid> jids) {
  if (!resolve) co_return jids;
  std::vector<Jid> out;
  out.reserve(jids.size());
  for (auto& jid : jids) {
    auto resolving = resolve(std::move(jid));
    auto resolved = co_await std::move(resolving);
    out.push_back(std::move(resolved));
  }
  co_return out;
}

std::vector<Jid> sorted_distinct(std::vector<Jid> jids) {
  std::ranges::sort(jids);
  jids.erase(std::unique(jids.begin(), jids.end()), jids.end());
  jids.shrink_to_fit();
  return jids;
}

Task<std::vector<Jid>> prepare_peer_devices(LidResolver resolve, std::vector<Jid> jids) {
  auto resolving = resolve_lid_jids(std::move(resolve), std::move(jids));
  auto resolved = co_await std::move(resolving);
  co_return sorted_distinct(std::move(resolved));
}

}  // namespace ferrule::send::locks
