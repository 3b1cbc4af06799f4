#include "ferrule/src/handlers/notification/encrypt/encrypt_notification.h"

#include <optional>
#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/handlers/notification/devices/device_handling.h"
#include "ferrule/src/handlers/notification/identity/identity_change.h"
#include "ferrule/src/prekeys/prekey_upload.h"
// [SECTION] direct sends
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::handlers::notification::encrypt {

namespace {

namespace binary = ferrule::ferrobase::binary;
using devices::device_log;
using ferrule::client::Client;
using ferrule::ferrobase::support::Task;
using ferrule::handlers::router::NodePtr;

bool has_child(const binary::Node& node, std::string_view tag) { return binary::child_by_tag(node, tag) != nullptr; }

/// Whether "from" is the user server's own address, whether the attribute
/// holds a JID or a text.
bool from_user_server(const binary::Node& node) {
  const auto* from = node.attrs.find("from");
  return from != nullptr && from->to_string() == binary::jid::kUserServer;
}

void spawn_task(const std::shared_ptr<Client>& client, Task<void> task, std::string_view name) {
  client->runtime()->spawn(std::move(task), name);
}

}  // namespace

Task<void> handle_encrypt_notification(std::shared_ptr<Client> client, NodePtr node) {
  if (!client || !node) co_return;
  if (has_child(*node, "identity")) {
    // [SECTION] direct sends
    // The contact's changed identity: the own trusted-contact token is
    // issued to it again while it still holds a live one.
    identity::IdentityFollowUps follow_ups;
    follow_ups.reissue_tc_token = [](std::shared_ptr<Client> owner, binary::Jid jid) {
      return ferrule::send::tctoken::reissue_after_identity_change(std::move(owner), std::move(jid));
    };
    auto handling = identity::handle_identity_change(std::move(client), std::move(node), std::move(follow_ups));
    co_await std::move(handling);
    co_return;
  }
  if (!from_user_server(*node)) co_return;

  const auto* children = node->children();
  std::optional<std::string> first_tag;
  if (children != nullptr && !children->empty()) first_tag = std::string(children->front().tag.view());

  if (first_tag == "count" || first_tag == "pq_count") {
    if (!has_child(*node, "count")) {
      device_log()->debug("encrypt notification carried only <pq_count>; no PQ prekeys to upload");
      co_return;
    }
    // Owed from now on, also to a task that reads the record before this
    // one runs; a successful upload sets it back.
    if (const auto& persistence = client->persistence()) {
      auto marking = persistence->modify_device(ferrule::ferrobase::store::device::SetServerHasPrekeys{false});
      co_await std::move(marking);
    }
    spawn_task(client, prekey_low_upload_task(client), "prekey top-up");
    co_return;
  }
  if (first_tag == "digest") {
    spawn_task(client, digest_check_task(client), "prekey digest check");
    co_return;
  }
  device_log()->warn("Unhandled encrypt notification child: {}",
                     first_tag ? "Some(\"" + *first_tag + "\")" : std::string("None"));
}

Task<void> prekey_low_upload_task(std::shared_ptr<Client> client) {
  auto offline = client->wait_for_offline_sync();
  co_await std::move(offline);
  if (!client->is_logged_in()) {
    device_log()->debug("Pre-key upload skipped: disconnected during offline delivery wait");
    co_return;
  }
  auto settings = devices::client_prekey_settings(client);
  const auto& persistence = client->persistence();
  if (!settings || !persistence) {
    device_log()->warn("Failed to upload pre-keys after prekey_low notification: {}",
                       "pre-key upload is not available in this client");
    co_return;
  }
  {
    auto locking = ferrule::prekeys::lock_prekeys(client->runtime(), settings->lock, ferrule::prekeys::kUploadLockWait);
    auto hold = co_await std::move(locking);
    if (!hold) {
      device_log()->warn("Failed to upload pre-keys after prekey_low notification: {}",
                         ferrule::prekeys::lock_timeout_error().chain_text());
      co_return;
    }
    if (persistence->device_snapshot()->server_has_prekeys) {
      device_log()->debug("Pre-key upload already completed by another task, skipping");
      co_return;
    }
    // The check above and this batch are one step under the lock: a task
    // waiting behind this one sees the flag the upload sets.
    auto first = ferrule::prekeys::upload_pre_keys(client, *settings);
    const auto uploaded = co_await std::move(first);
    if (uploaded) co_return;
    device_log()->debug("Pre-key top-up batch failed, retrying: {}", uploaded.error().chain_text());
  }
  auto retried = ferrule::prekeys::upload_with_retry(client, std::move(*settings));
  const auto outcome = co_await std::move(retried);
  if (!outcome) {
    device_log()->warn("Failed to upload pre-keys after prekey_low notification: {}", outcome.error().chain_text());
  }
}

Task<void> digest_check_task(std::shared_ptr<Client> client) {
  auto services = client->lifecycle_services();
  if (!services) co_return;
  auto check = services->validate_prekey_digest(client);
  const auto checked = co_await std::move(check);
  if (!checked) device_log()->warn("Digest key validation failed: {}", checked.error().chain_text());
}

}  // namespace ferrule::handlers::notification::encrypt
