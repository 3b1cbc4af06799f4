// lid_pn_client.h - a client's LID/phone-number mapping with everything it
// needs of the client: its caches and stores, its runtime for background
// persistence and reconciles, the usync LID query, the own-account test and
// the connection generation.
//
//   auto mapping = lid_pn::make_client_mapping(client, registry.topology);
//   hooks.refresh_lid = [mapping](std::shared_ptr<Client>, Jid jid) { return mapping->refresh_lid(jid); };
//
// The mapping keeps the client weakly: background work started after the
// client is gone is dropped.
#ifndef FERRULE_SRC_CLIENT_LID_PN_LID_PN_CLIENT_H
#define FERRULE_SRC_CLIENT_LID_PN_LID_PN_CLIENT_H

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::lid_pn {

/// The usync query for the LIDs of `phones` (mode "query", context
/// "background", the lid protocol; one <user jid> per phone-number JID,
/// made bare).
[[nodiscard]] ferrule::ferrobase::iq::InfoQuery build_lid_query(std::span<const Jid> phones, std::string_view sid);

/// The (LID, phone number) pairs of a parsed answer, in the answer's order:
/// users on the user or hosted server whose lid result names a JID on the
/// LID or hosted LID server. Users without one are left out.
[[nodiscard]] std::vector<LidPnPair> lid_pairs_of(const ferrule::ferrobase::iq::usync::UsyncResponse& answer);

/// Sends build_lid_query through `client` under a new request id and reads
/// the pairs of its answer; the failure's text otherwise.
[[nodiscard]] Task<std::expected<std::vector<LidPnPair>, std::string>> query_lids(std::shared_ptr<Client> client,
                                                                                 std::vector<Jid> phones);

/// The mapping of `client` over its caches (the LID-PN cache and session
/// locks; new empty ones when the client has none), store and Signal cache,
/// with `topology` as its device topology. Null when the client has no
/// store or Signal cache.
[[nodiscard]] std::shared_ptr<LidPnMapping> make_client_mapping(
    const std::shared_ptr<Client>& client, std::shared_ptr<ferrule::client::device_topology::DeviceTopology> topology);

}  // namespace ferrule::client::lid_pn

#endif  // FERRULE_SRC_CLIENT_LID_PN_LID_PN_CLIENT_H
