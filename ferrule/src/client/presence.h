// presence.h - telling the service whether the account is online, and the
// unified-session stanza that goes with coming online.
//
//   auto sent = co_await send_presence(client, PresenceStatus::Available);
//   if (!sent) log("{}", sent.error().message());
//   co_await send_unified_session(client);   // after login and pairing
#ifndef FERRULE_SRC_CLIENT_PRESENCE_H
#define FERRULE_SRC_CLIENT_PRESENCE_H

#include <cstdint>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/features/presence_error.h"

namespace ferrule::client {

class Client;

enum class PresenceStatus : std::uint8_t { Available, Unavailable };

/// <presence type="available|unavailable" name="{push name}"/>.
[[nodiscard]] ferrule::ferrobase::binary::Node presence_node(PresenceStatus status, std::string_view push_name);

/// Sends the account's presence with its push name ("send_presence
/// called", debug, ferrule::features::presence). An empty push name fails
/// with PushNameEmpty ("Cannot send presence: push_name is empty!", warn)
/// and sends nothing. Available sends the unified session first and sets
/// the client's presence_available flag; Unavailable clears it and sends no
/// unified session. A failed send is PresenceError::client.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::features::PresenceError>>
send_presence(std::shared_ptr<Client> client, PresenceStatus status);

/// Sends <ib><unified_session id="{id}"/></ib> unless the client is not
/// connected ("Skipping: not connected", debug, Client/UnifiedSession) or
/// the id equals the last one sent ("Skipping duplicate id={}", debug,
/// UnifiedSession). A failed send is logged ("Send failed: {}", debug,
/// Client/UnifiedSession) and forgets the last id. Never fails.
[[nodiscard]] ferrule::ferrobase::support::Task<void> send_unified_session(std::shared_ptr<Client> client);

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_PRESENCE_H
