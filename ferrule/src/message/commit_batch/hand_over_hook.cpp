// hand_over_hook.cpp - the stand-in durability hook of the receive pipeline.
#include "ferrule/src/message/commit_batch/hand_over_hook.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/client/client.h"

namespace ferrule::message::commit_batch {

ferrule::ferrobase::support::Task<std::expected<void, std::string>> HandOverHook::commit(
    std::shared_ptr<ferrule::client::Client> client, const ferrule::message::InboundBatch& batch) {
  static_cast<void>(client);
  static_cast<void>(batch);
  co_return std::expected<void, std::string>{};
}

bool HandOverHook::hands_over(const ferrule::client::builder::InboundDurabilityHook* hook) noexcept {
  return hook == nullptr || dynamic_cast<const HandOverHook*>(hook) != nullptr;
}

void HandOverHook::install_unless_set(ferrule::client::Client& client) {
  if (client.inbound_durability_hook()) return;
  static_cast<void>(client.install_inbound_durability_hook(std::make_shared<HandOverHook>()));
}

}  // namespace ferrule::message::commit_batch
