// direct_send_parts.cpp - the direct-message route's services of a client.
#include "ferrule/src/client/receive_wiring/direct_send_parts.h"

#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/registry_services.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"
#include "ferrule/src/send/direct/client_direct_services.h"

namespace ferrule::client::receive_wiring {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;

}  // namespace

bool install_direct_send_parts(const std::shared_ptr<Client>& client,
                               const std::shared_ptr<ferrule::client::lid_pn::LidPnMapping>& mapping) {
  if (!client) return false;
  if (ferrule::send::direct::direct_send_services(*client)) return true;
  const auto services = std::dynamic_pointer_cast<lifecycle::RegistryServices>(client->lifecycle_services());
  if (!services) return false;
  const std::weak_ptr<Client> weak = client;
  ferrule::send::direct::ClientDirectParts parts;
  parts.registry = services->registry(client);
  parts.mapping = mapping;
  parts.refresh_device_lists = [weak](std::vector<Jid> users) { return forget_device_lists(weak, std::move(users)); };
  // A contact whose identity key a new session replaced: the same
  // follow-up as one found while decrypting.
  parts.identity_changed = [weak](const Jid& device) {
    const auto held = weak.lock();
    if (!held) return;
    const auto hooks = ferrule::message::receive::decrypt::installed_decrypt_hooks(held);
    if (hooks && hooks->identity_changed) hooks->identity_changed(held, device);
  };
  auto made = ferrule::send::direct::client_direct_services(client, std::move(parts));
  return ferrule::send::direct::install_direct_send_services(*client, std::move(made)) != nullptr;
}

}  // namespace ferrule::client::receive_wiring
