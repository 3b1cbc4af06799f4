// send_wiring.cpp - the send entry's services and the public send on a client.
#include "ferrule/src/client/send_wiring/send_wiring.h"

#include <utility>

#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/lifecycle/registry_services.h"
#include "ferrule/src/client/receive_wiring/receive_wiring.h"
#include "ferrule/src/client/send_operation.h"
#include "ferrule/src/client/send_wiring/route_adapters.h"
#include "ferrule/src/message/msg_secret/client_env/client_env.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/entry/public_sends.h"
#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"
// [SECTION] retry receipts
#include "ferrule/src/client/device_registry/registry_lookups.h"
#include "ferrule/src/message/receive/tasks/device_sync.h"
#include "ferrule/src/retry/handling/handle_retry_receipt.h"
#include "ferrule/src/retry/handling/resend.h"
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"
#include "ferrule/src/send/group/group_metadata_source.h"
#include "ferrule/src/send/repair/phash_mismatch.h"

namespace ferrule::client::send_wiring {

namespace {

class EntryPublicSend final : public PublicSendOperation {
 public:
  ferrule::ferrobase::support::Task<std::expected<ferrule::send::SendReceipt, ferrule::request::SendError>> send(
      std::shared_ptr<Client> client, ferrule::ferrobase::binary::Jid to,
      std::shared_ptr<const ferrule::ferroschema::Message> message, ferrule::send::SendOptions options) override {
    return ferrule::send::send_message_with_options(std::move(client), std::move(to), std::move(message),
                                                    std::move(options));
  }
};

/// The group and status sends work on the device registry of the client's
/// lifecycle services (the same device topology and locks as the device-list
/// code) and drop cached device lists through them.
void install_group_services(const std::shared_ptr<Client>& client) {
  const auto lifecycle = std::dynamic_pointer_cast<lifecycle::RegistryServices>(client->lifecycle_services());
  if (!lifecycle) return;  // the group sends then work on a registry of their own
  auto services = std::make_shared<ferrule::send::group::GroupSendServices>();
  const std::weak_ptr<lifecycle::RegistryServices> weak = lifecycle;
  services->registry = [weak](const std::shared_ptr<Client>& owner) {
    if (const auto held = weak.lock()) return held->registry(owner);
    return ferrule::client::device_registry::RegistryContext{.client = owner};
  };
  services->invalidate_device_cache = [weak](std::shared_ptr<Client> owner,
                                             std::string user) -> ferrule::ferrobase::support::Task<void> {
    const auto held = weak.lock();
    if (!held) co_return;
    auto invalidating =
        ferrule::client::device_registry::invalidate_device_cache(held->registry(owner), std::move(user));
    co_await std::move(invalidating);
  };
  static_cast<void>(ferrule::send::group::install_group_send_services(*client, std::move(services)));
}

// [SECTION] retry receipts

/// The device registry of the client's lifecycle services; a bare one
/// (lookups find nothing) without them.
ferrule::client::device_registry::RegistryContext retry_registry(const std::shared_ptr<Client>& client) {
  if (const auto lifecycle = std::dynamic_pointer_cast<lifecycle::RegistryServices>(client->lifecycle_services())) {
    return lifecycle->registry(client);
  }
  return ferrule::client::device_registry::RegistryContext{.client = client};
}

/// Answers the peers' retry receipts (and resends the participant-hash
/// repair's messages) over the client's device registry, its group
/// metadata and its outgoing encryption.
void install_retry_receipts(const std::shared_ptr<Client>& client) {
  using ferrule::retry::handling::ClientPtr;
  ferrule::retry::handling::RetryServices services;
  services.check_device = [](ClientPtr owner, ferrule::ferrobase::binary::Jid user,
                             std::uint16_t device) -> ferrule::ferrobase::support::Task<bool> {
    auto looking = ferrule::client::device_registry::get_devices_from_registry(retry_registry(owner), user);
    const auto devices = co_await std::move(looking);
    if (!devices) co_return false;
    for (const auto& listed : *devices) {
      if (listed.device == device && listed.user == user.user && listed.server == user.server) co_return true;
    }
    co_return false;
  };
  services.queue_device_sync = [](ClientPtr owner, ferrule::ferrobase::binary::Jid user, bool offline) {
    ferrule::message::receive::tasks::queue_device_sync(owner, std::move(user), offline);
  };
  services.group_info = [](ClientPtr owner, ferrule::ferrobase::binary::Jid group)
      -> ferrule::ferrobase::support::Task<std::optional<ferrule::ferrobase::cached_records::GroupRoutingInfo>> {
    auto fetching = ferrule::send::group::group_metadata_cached(std::move(owner), std::move(group), false);
    auto record = co_await std::move(fetching);
    if (!record || !*record) co_return std::nullopt;
    co_return **record;
  };
  services.encrypt_resolver = [](ClientPtr owner) -> std::shared_ptr<ferrule::send::encrypt::EncryptResolver> {
    return std::make_shared<ferrule::send::encrypt::ClientEncryptResolver>(retry_registry(owner),
                                                                           ferrule::client::sessions::PrekeyChecks{});
  };
  auto state = ferrule::retry::handling::install_retry_handling(client, std::move(services));
  if (!state) return;
  ferrule::send::repair::install_repair_hooks(
      *client, {.resend = [state](ferrule::send::repair::ResendRequest request) {
        return ferrule::retry::handling::repair_resend(state, std::move(request));
      }});
}

}  // namespace

ferrule::send::entry::EntryServices make_entry_services(const std::shared_ptr<Client>& client) {
  ferrule::send::entry::EntryServices services;
  services.direct_route = direct_route;
  services.group_route = group_route;
  services.peer_route = peer_route;
  // One secret environment for both directions: the receive side's when it
  // is installed.
  if (const auto receive = client->receive_wiring(); receive && receive->secret_env) {
    services.secret_env = receive->secret_env;
  } else {
    services.secret_env = ferrule::message::msg_secret::client_env::make_secret_env(client, nullptr);
  }
  services.issue_tc_token = [](std::shared_ptr<Client> owner, ferrule::ferrobase::binary::Jid jid) {
    return ferrule::send::tctoken::issue_after_send(std::move(owner), std::move(jid));
  };
  return services;
}

std::shared_ptr<const ferrule::send::entry::EntryServices> install_send_pipeline(
    const std::shared_ptr<Client>& client) {
  install_group_services(client);
  // [SECTION] retry receipts
  install_retry_receipts(client);
  auto installed = ferrule::send::entry::install_entry_services(
      *client, std::make_shared<const ferrule::send::entry::EntryServices>(make_entry_services(client)));
  static_cast<void>(client->install_public_send(std::make_shared<EntryPublicSend>()));
  return installed;
}

}  // namespace ferrule::client::send_wiring
