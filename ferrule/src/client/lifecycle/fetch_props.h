// fetch_props.h - fetches the service's A/B properties into the client's
// property store: in full, or only the changes since the hash of the last
// answer once this process holds a full set.
//
//   if (auto fetched = co_await fetch_props(client); !fetched) log(fetched.error());
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_FETCH_PROPS_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_FETCH_PROPS_H

#include <expected>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::lifecycle {

/// Asks for the properties (full, or a delta with the stored hash when the
/// store already holds a full answer), applies the answer to the client's
/// property store unless the store has moved on to another connection
/// generation meanwhile (a stale answer changes nothing and succeeds), notes
/// the account's one-to-one LID migration and stores the answer's hash in
/// the device record. Succeeds at once when the fetch is switched off or
/// the client has no property store or device record. Fails with the
/// request's IqError (a malformed answer is ParseError); then nothing has
/// changed.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::request::IqError>> fetch_props(
    std::shared_ptr<Client> client);

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_FETCH_PROPS_H
