#include "ferrule/src/client/lifecycle/login_checks.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::lifecycle {
namespace {

using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;
using ferrule::request::ClientError;

/// Whether failures are worth a warning: the client runs and nobody is
/// ending the connection on purpose.
bool should_warn(const Client& client) { return client.is_running() && !client.expected_disconnect(); }

/// Whether a session with `jid` exists; a failed probe counts as none.
Task<bool> session_present(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services, Jid jid) {
  const auto exists = co_await services->session_exists(std::move(client), std::move(jid));
  co_return exists && *exists;
}

}  // namespace

Task<std::expected<void, ClientError>> check_primary_phone_session(std::shared_ptr<Client> client,
                                                                   std::shared_ptr<LifecycleServices> services) {
  const auto& persistence = client->persistence();
  if (!persistence) co_return std::unexpected(ClientError::not_logged_in());
  const auto device = persistence->device_snapshot();
  if (!device->pn) co_return std::unexpected(ClientError::not_logged_in());
  const auto log = logger_for("ferrule::client::sessions");
  if (!device->lid) {
    log->debug("No own LID yet, skipping primary phone session check");
    co_return std::expected<void, ClientError>{};
  }
  const Jid lid_device = device->lid->with_device(0);
  const Jid pn_device = device->pn->with_device(0);
  const bool lid_session = co_await session_present(client, services, lid_device);
  const bool pn_session = co_await session_present(client, services, pn_device);
  if (lid_session) {
    log->debug("LID session with {} exists", lid_device.to_string());
  } else if (pn_session) {
    log->debug("PN-only session for own device 0 — will migrate on first message");
  } else {
    log->debug("No session with own device 0 — will establish on first message");
  }
  co_return std::expected<void, ClientError>{};
}

Task<std::expected<void, GeneralError>> upload_login_prekeys(std::shared_ptr<Client> client,
                                                             std::shared_ptr<LifecycleServices> services) {
  const auto& persistence = client->persistence();
  if (!persistence) co_return std::unexpected(GeneralError::msg("client has no device record"));
  const auto log = logger_for("ferrule::prekeys");
  if (persistence->device_snapshot()->server_has_prekeys) {
    log->debug("Server has prekeys (persisted flag), skipping login upload.");
    co_return std::expected<void, GeneralError>{};
  }
  // Held until the upload has ended, on every way out.
  const auto hold = co_await services->prekey_upload_lock().lock();
  if (persistence->device_snapshot()->server_has_prekeys) co_return std::expected<void, GeneralError>{};
  log->info("Server missing prekeys (persisted flag), uploading.");
  co_return co_await services->upload_login_prekeys(client);
}

Task<void> login_checks(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services,
                        std::uint64_t generation) {
  if (client->connection_generation() != generation) co_return;

  const auto session = co_await check_primary_phone_session(client, services);
  if (!session && should_warn(*client)) {
    logger_for("Client/PDO")->warn("Failed to check the primary-phone session on login: {}", session.error().message());
  }

  const auto node_io = logger_for("ferrule::client::node_io");
  const auto uploaded = co_await upload_login_prekeys(client, services);
  if (!uploaded && should_warn(*client)) {
    node_io->warn("Failed to upload pre-keys during startup: {}", uploaded.error().chain_text());
  }

  if (client->connection_generation() != generation) co_return;
  const auto rotated = co_await services->rotate_signed_pre_key(client);
  if (!rotated && should_warn(*client)) {
    node_io->warn("Signed pre-key rotation check failed: {}", rotated.error().chain_text());
  }
}

}  // namespace ferrule::client::lifecycle
