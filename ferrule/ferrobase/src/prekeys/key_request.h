// key_request.h - the request for devices' pre-key bundles:
// <iq xmlns="encrypt" type="get"><key><user jid=.. [reason=..]/>...</key></iq>.
//
//   auto query = prekeys::build_prekey_fetch_iq(devices, "identity");
//   auto answer = co_await client->send_info_query(std::move(query));
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_KEY_REQUEST_H
#define FERRULE_FERROBASE_SRC_PREKEYS_KEY_REQUEST_H

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::prekeys {

using binary::Jid;
using binary::Node;

/// How long a pre-key fetch waits for the server's answer.
inline constexpr std::chrono::seconds kPrekeyFetchTimeout{30};

/// <key> with one <user jid=device> per device in the order given, each
/// with "reason" when `reason` is given; <key> itself has no attributes.
[[nodiscard]] Node build_key_request_node(std::span<const Jid> devices, std::optional<std::string_view> reason);

/// The "encrypt" get to the server carrying build_key_request_node, with
/// the time limit kPrekeyFetchTimeout.
[[nodiscard]] iq::InfoQuery build_prekey_fetch_iq(std::span<const Jid> devices,
                                                  std::optional<std::string_view> reason);

}  // namespace ferrule::ferrobase::prekeys

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_KEY_REQUEST_H
