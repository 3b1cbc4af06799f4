// bundle_fetch.h - fetching the pre-key bundles of a list of devices with
// one request, and the stored account identity ("ADV fallback") that a
// companion device's signed identity is checked against when it does not
// carry its account's key.
//
//   ORVO_CO_TRY(fetched, co_await fetch_prekey_bundles(client, devices, PreKeyFetchReason::identity()));
//   for (const auto& [device, bundle] : fetched.bundles) ... start a session ...
//
// Per device the answer's reader is lenient: a refused device comes back in
// `rejected` with its code, an entry that fails its checks is logged and
// left out, and only an answer without <list> fails the fetch.
#ifndef FERRULE_SRC_PREKEYS_BUNDLE_FETCH_H
#define FERRULE_SRC_PREKEYS_BUNDLE_FETCH_H

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "ferrule/ferrobase/src/prekeys/bundle_reader.h"
#include "ferrule/ferrobase/src/prekeys/key_digest.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::prekeys {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::prekeys::KnownAccountKeys;
using ferrule::ferrobase::prekeys::PreKeyFetchReason;
using ferrule::ferrobase::prekeys::PreKeyFetchResult;
using ferrule::ferrobase::prekeys::PublicKey32;
using ferrule::ferrobase::support::Task;

/// Identity lookups that run side by side.
inline constexpr std::size_t kIdentityLookupsAtOnce = 16;

/// The stored identity key of `device`'s user on device 0, when it is
/// exactly 32 bytes. A failed lookup is logged (debug) and gives none.
[[nodiscard]] Task<std::optional<PublicKey32>> load_account_identity(std::shared_ptr<ferrule::client::Client> client,
                                                                     Jid device);

/// Adds the stored account identity of every companion device (device
/// number not 0) of `devices` that `known` does not hold yet, at most
/// kIdentityLookupsAtOnce lookups at a time.
[[nodiscard]] Task<void> add_account_identities(std::shared_ptr<ferrule::client::Client> client,
                                                std::vector<Jid> devices, KnownAccountKeys& known);

/// Asks for the bundles of `devices` in one request (even an empty list)
/// with `reason` on every device, and reads the answer against the stored
/// account identities. Fails with the request's error, or with ParseError
/// ("<list> not found in pre-key response") when the answer has no list.
[[nodiscard]] Task<std::expected<PreKeyFetchResult, ferrule::request::IqError>> fetch_prekey_bundles(
    std::shared_ptr<ferrule::client::Client> client, std::vector<Jid> devices,
    std::optional<PreKeyFetchReason> reason);

}  // namespace ferrule::prekeys

#endif  // FERRULE_SRC_PREKEYS_BUNDLE_FETCH_H
