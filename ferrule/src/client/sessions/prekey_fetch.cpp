// prekey_fetch.cpp - the pre-key request and its two error forms.
#include "ferrule/src/client/sessions/prekey_fetch.h"

#include <utility>

#include "ferrule/ferrobase/src/prekeys/key_request.h"
#include "ferrule/src/prekeys/bundle_fetch.h"

namespace ferrule::client::sessions {

namespace prekeys = ferrule::ferrobase::prekeys;
using ferrule::ferrobase::support::Task;

Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles(std::shared_ptr<Client> client,
                                                                       std::vector<Jid> devices,
                                                                       PrekeyChecks checks) {
  if (devices.empty()) co_return FetchedBundles{};
  // A companion whose signed identity leaves out its account's key is
  // checked against the identity stored for the account's primary device.
  auto lookups = ferrule::prekeys::add_account_identities(client, devices, checks.known_account_keys);
  co_await std::move(lookups);
  auto query = prekeys::build_prekey_fetch_iq(devices, std::nullopt);
  auto answer = co_await client->send_info_query(std::move(query));
  if (!answer) co_return std::unexpected(SessionError::fetch(std::move(answer.error())));
  const prekeys::DeviceIdentityCheck* check =
      checks.check_device_identity ? &checks.check_device_identity : nullptr;
  auto parsed = prekeys::parse_prekey_bundles(**answer, checks.known_account_keys, check);
  if (!parsed) co_return std::unexpected(SessionError::unreadable_answer(std::move(parsed.error())));
  co_return std::move(*parsed);
}

SessionError detach_server_error(SessionError error) {
  const auto* cause = error.iq_error();
  if (cause == nullptr || cause->kind() != ferrule::request::IqError::Kind::ServerError ||
      cause->server_error() == nullptr) {
    return error;
  }
  return SessionError::fetch(ferrule::request::IqError::server_error(*cause->server_error(), nullptr));
}

Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles_mapped(std::shared_ptr<Client> client,
                                                                              std::vector<Jid> devices,
                                                                              PrekeyChecks checks) {
  auto fetched = co_await fetch_prekey_bundles(std::move(client), std::move(devices), std::move(checks));
  if (!fetched) co_return std::unexpected(detach_server_error(std::move(fetched.error())));
  co_return std::move(*fetched);
}

}  // namespace ferrule::client::sessions
