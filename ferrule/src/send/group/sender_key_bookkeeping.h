// sender_key_bookkeeping.h - which group devices hold the account's own
// sender key: the group's record as the sender-key device cache keeps it,
// and its update after a group send, applied only when none of the
// devices' users changed its device list since the send resolved them.
//
//   auto record = co_await read_sender_key_record(host, group_key);
//   co_await update_sender_key_devices(client, group_key, receivers, topology_sequence, group);
//
// Log target "ferrule::send".
#ifndef FERRULE_SRC_SEND_GROUP_SENDER_KEY_BOOKKEEPING_H
#define FERRULE_SRC_SEND_GROUP_SENDER_KEY_BOOKKEEPING_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/sender_keys/sender_key_host.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_cache.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::group {

/// The group's record from the sender-key device cache, loaded from the
/// store on a miss ("Failed to read sender key devices for {}: {}",
/// warning, and an empty record when the read fails). Never fails.
[[nodiscard]] ferrule::ferrobase::support::Task<ferrule::sender_key_device_cache::RecordRef>
read_sender_key_record(const ferrule::client::sender_keys::SenderKeyHost& host, std::string group_key);

/// The user texts whose device-list changes make an update stale: each
/// device's user, its pair in the group's LID/phone-number table, and its
/// other form the client's LID/phone-number pairs know.
[[nodiscard]] ferrule::ferrobase::support::Task<std::vector<std::uint64_t>> update_user_keys(
    std::shared_ptr<ferrule::client::Client> client,
    const std::vector<ferrule::ferrobase::binary::Jid>& devices,
    const std::shared_ptr<const ferrule::ferrobase::cached_records::GroupRoutingInfo>& group);

/// Records that `devices` of the group hold the own sender key (the own
/// account's devices are never recorded), under the device-topology lock,
/// unless the device-topology journal shows a change of one of their users
/// after `topology_sequence` (or cannot tell). A failed write is logged
/// ("Failed to update sender key devices for {}: {}", warning) and drops
/// the group's cached record. Nothing to do for no devices. Never fails.
[[nodiscard]] ferrule::ferrobase::support::Task<void> update_sender_key_devices(
    std::shared_ptr<ferrule::client::Client> client, std::string group_key,
    std::vector<ferrule::ferrobase::binary::Jid> devices, std::uint64_t topology_sequence,
    std::shared_ptr<const ferrule::ferrobase::cached_records::GroupRoutingInfo> group);

}  // namespace ferrule::send::group

#endif  // FERRULE_SRC_SEND_GROUP_SENDER_KEY_BOOKKEEPING_H
