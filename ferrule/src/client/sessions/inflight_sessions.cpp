// inflight_sessions.cpp - claiming, completing and abandoning session
// establishments, and waiting for other callers' ones.
#include "ferrule/src/client/sessions/inflight_sessions.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/any_io_executor.hpp>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::client::sessions {

struct InflightEntry {
  explicit InflightEntry(const asio::any_io_executor& executor) : done(executor) {}
  /// Set before `done` fires when the owner completed the establishment.
  std::atomic<bool> completed{false};
  /// Fires when the owner completes or abandons the entry.
  ferrule::ferrobase::runtime::Event done;
};

std::string signal_address_text(const Jid& device) {
  return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(device).text());
}

std::shared_ptr<InflightSessions> InflightSessions::create(
    std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime) {
  return std::shared_ptr<InflightSessions>(new InflightSessions(std::move(runtime)));
}

SessionClaim InflightSessions::claim(std::span<const Jid> devices) {
  SessionClaim claim;
  claim.registry_ = shared_from_this();
  const auto executor = runtime_->executor();
  const std::lock_guard guard(lock_);
  for (const auto& device : devices) {
    auto address = signal_address_text(device);
    if (const auto found = entries_.find(address); found != entries_.end()) {
      claim.waits_.push_back(InflightWait{.device = device, .entry = found->second});
      continue;
    }
    auto entry = std::make_shared<InflightEntry>(executor);
    entries_.emplace(address, entry);
    claim.claimed_.push_back(SessionClaim::Claimed{.device = device, .address = std::move(address), .entry = entry});
  }
  return claim;
}

std::size_t InflightSessions::size() const {
  const std::lock_guard guard(lock_);
  return entries_.size();
}

void InflightSessions::remove_if_own(std::span<const SessionClaim::Claimed> claims) {
  const std::lock_guard guard(lock_);
  for (const auto& claimed : claims) {
    const auto found = entries_.find(claimed.address);
    if (found != entries_.end() && found->second == claimed.entry) entries_.erase(found);
  }
}

SessionClaim& SessionClaim::operator=(SessionClaim&& other) noexcept {
  if (this != &other) {
    abandon_all();
    registry_ = std::move(other.registry_);
    claimed_ = std::move(other.claimed_);
    waits_ = std::move(other.waits_);
  }
  return *this;
}

SessionClaim::~SessionClaim() { abandon_all(); }

void SessionClaim::release(std::vector<Claimed> released, bool completed) {
  if (released.empty()) return;
  // The entries leave the registry first: a caller that wakes and asks
  // again must find no entry and claim the address itself.
  if (registry_) registry_->remove_if_own(released);
  for (auto& claimed : released) {
    if (completed) claimed.entry->completed.store(true);
    claimed.entry->done.fire();
  }
}

void SessionClaim::complete(std::span<const Jid> devices) {
  std::vector<Claimed> done;
  std::vector<Claimed> kept;
  for (auto& claimed : claimed_) {
    const bool listed = std::ranges::find(devices, claimed.device) != devices.end();
    (listed ? done : kept).push_back(std::move(claimed));
  }
  claimed_ = std::move(kept);
  release(std::move(done), true);
}

void SessionClaim::abandon_all() { release(std::exchange(claimed_, {}), false); }

ferrule::ferrobase::support::Task<std::vector<Jid>> wait_for_inflight_sessions(std::vector<InflightWait> waits) {
  std::vector<Jid> abandoned;
  for (auto& wait : waits) {
    const auto outcome = co_await wait.entry->done.wait();
    if (outcome != ferrule::ferrobase::support::WaitOutcome::Reached || !wait.entry->completed.load()) {
      abandoned.push_back(std::move(wait.device));
    }
  }
  co_return abandoned;
}

}  // namespace ferrule::client::sessions
