// own_account_state.cpp - the app-state key flag and event, and the bounded
// set of key ids asked for.
#include "ferrule/src/message/special/own_account_state.h"

#include <algorithm>
#include <utility>

#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

namespace ferrule::message::special {

OwnAccountServices with_lid_mapping(OwnAccountServices services,
                                    std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping) {
  services.apply_migration_pairs = [weak = std::weak_ptr(mapping)](
                                       ClientPtr, Jid sender, std::vector<MigrationPair> pairs,
                                       ferrule::ferrobase::stanza::LearningSource source) -> Task<bool> {
    const auto held = weak.lock();
    if (!held) co_return false;
    std::vector<ferrule::client::lid_pn::LidPnPair> converted;
    converted.reserve(pairs.size());
    for (auto& pair : pairs) converted.push_back({std::move(pair.lid), std::move(pair.phone)});
    auto learning = held->learn_from_migration_sync(std::move(sender), std::move(converted), source);
    co_return co_await std::move(learning);
  };
  return services;
}

std::shared_ptr<OwnAccountState> OwnAccountState::install(const ClientPtr& client, OwnAccountServices services) {
  if (!client) return nullptr;
  if (auto existing = client->own_account_state()) return existing;
  auto made = std::make_shared<OwnAccountState>(client->runtime()->executor(), std::move(services));
  return client->install_own_account_state(std::move(made));
}

std::shared_ptr<OwnAccountState> OwnAccountState::of(const ClientPtr& client) {
  if (!client) return nullptr;
  if (auto existing = client->own_account_state()) return existing;
  return install(client, {});
}

OwnAccountState::OwnAccountState(asio::any_io_executor executor, OwnAccountServices services)
    : services_(std::move(services)), key_event_(std::move(executor)) {}

void OwnAccountState::mark_app_state_keys_present() {
  keys_present_.store(true);
  key_event_.notify_all();
}

Task<void> OwnAccountState::note_requested(std::vector<KeyId> ids) {
  auto locking = requested_lock_.lock();
  auto held = co_await std::move(locking);
  for (auto& id : ids) {
    if (id.size() > kMaxKeyIdBytes || requested_.contains(id)) continue;
    if (requested_.size() >= kMaxOutstandingRequests && !requested_order_.empty()) {
      requested_.erase(requested_order_.front());
      requested_order_.erase(requested_order_.begin());
    }
    requested_.insert(id);
    requested_order_.push_back(std::move(id));
  }
}

Task<void> OwnAccountState::forget_requested(std::vector<KeyId> ids) {
  auto locking = requested_lock_.lock();
  auto held = co_await std::move(locking);
  for (const auto& id : ids) {
    if (requested_.erase(id) == 0) continue;
    const auto found = std::find(requested_order_.begin(), requested_order_.end(), id);
    if (found != requested_order_.end()) requested_order_.erase(found);
  }
}

Task<bool> OwnAccountState::is_requested(KeyId id) {
  auto locking = requested_lock_.lock();
  auto held = co_await std::move(locking);
  co_return requested_.contains(id);
}

}  // namespace ferrule::message::special
