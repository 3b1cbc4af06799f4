// prekey_fetch.h - one pre-key request and the reading of its answer, in
// the two forms the send path asks for.
//
//   auto fetched = co_await fetch_prekey_bundles(client, devices, checks);
//   auto mapped = co_await fetch_prekey_bundles_mapped(client, devices, checks);
//   // mapped: a server's refusal comes back as its code alone (code, text,
//   // type, back-off), without the answer node it arrived in
#ifndef FERRULE_SRC_CLIENT_SESSIONS_PREKEY_FETCH_H
#define FERRULE_SRC_CLIENT_SESSIONS_PREKEY_FETCH_H

#include <expected>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/src/prekeys/bundle_reader.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/sessions/session_error.h"

namespace ferrule::client::sessions {

using ferrule::ferrobase::binary::Jid;

/// What the reader of a pre-key answer checks bundles against.
struct PrekeyChecks {
  /// Account keys the client already trusts.
  ferrule::ferrobase::prekeys::KnownAccountKeys known_account_keys;
  /// Checks a companion's signed identity (verify_device_identity when
  /// empty).
  ferrule::ferrobase::prekeys::DeviceIdentityCheck check_device_identity;
};

using FetchedBundles = ferrule::ferrobase::prekeys::PreKeyFetchResult;

/// Asks the server for the bundles of `devices` (one request, its own time
/// limit) and reads the answer; companions not in the known account keys
/// are checked against the stored identity of their account's device 0.
/// Fails with Fetch carrying the request's error as received, or
/// UnreadableAnswer. No devices: an empty result, no
/// request.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<FetchedBundles, SessionError>>
fetch_prekey_bundles(std::shared_ptr<Client> client, std::vector<Jid> devices, PrekeyChecks checks);

/// fetch_prekey_bundles, with a server error rebuilt from a copy of its
/// code (the answer node released); every other error unchanged.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<FetchedBundles, SessionError>>
fetch_prekey_bundles_mapped(std::shared_ptr<Client> client, std::vector<Jid> devices, PrekeyChecks checks);

/// The mapping of fetch_prekey_bundles_mapped on its own.
[[nodiscard]] SessionError detach_server_error(SessionError error);

}  // namespace ferrule::client::sessions

#endif  // FERRULE_SRC_CLIENT_SESSIONS_PREKEY_FETCH_H
