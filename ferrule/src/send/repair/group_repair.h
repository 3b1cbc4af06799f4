// group_repair.h - the repair of a group message's fan-out after the server
// reported another participant hash: the group's device lists are
// refreshed once per group and connection, the devices of the users the
// first send covered that it missed are found, and the stored copy of the
// message goes to exactly those devices, pairwise, in one extra <message>
// with the same id marked device_fanout="false".
//
//   auto repaired = co_await repair_group_fanout(std::move(request));   // errors: logged by the caller
//   bool fresh = co_await refresh_group_once(client, generation, group, /*lid=*/true);
//
// Every condition that makes a repair unsafe or pointless (a refresh not
// confirmed, a change of a user after the send, nothing missed, the stored
// copy gone, the connection replaced) ends it quietly with success. Log
// target "ferrule::send::group_repair".
#ifndef FERRULE_SRC_SEND_REPAIR_GROUP_REPAIR_H
#define FERRULE_SRC_SEND_REPAIR_GROUP_REPAIR_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/send/group/phash_context.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::repair {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

inline constexpr const char* kRepairLogTarget = "ferrule::send::group_repair";
/// A refresh's outcome is reused this long after a success ...
inline constexpr std::chrono::seconds kRefreshKeptAfterSuccess{60};
/// ... and this long after a failure.
inline constexpr std::chrono::seconds kRefreshKeptAfterFailure{5};

struct GroupRepairRequest {
  std::shared_ptr<ferrule::client::Client> client;
  Jid group;
  std::string message_id;
  /// The devices the first send encrypted for.
  std::shared_ptr<const std::vector<Jid>> reached_devices;
  ferrule::send::group::ChangeMarkers markers;
  std::optional<std::array<std::uint8_t, 32>> message_secret;
  bool lid_addressing = false;
  /// The connection generation of the first send.
  std::uint64_t generation = 0;
};

/// What a repair did (tests and logs): the devices it sent to.
struct RepairOutcome {
  std::vector<Jid> sent_to;
};

/// The repair (see the file comment). Errors: "client is not connected",
/// "client is not logged in", the group metadata's, the device
/// resolution's, a stored copy that does not decode, the encryption's, the
/// Signal flush's, "group repair could not encrypt for any missed device",
/// "pkmsg requires <device-identity> but no ADV account is present", the
/// write's.
[[nodiscard]] Task<std::expected<RepairOutcome, GeneralError>> repair_group_fanout(
    GroupRepairRequest request);

/// The single-flight device refresh of a group on connection `generation`:
/// true when the group's device lists were refreshed on that connection
/// recently (the outcome is kept kRefreshKeptAfterSuccess / ...Failure).
[[nodiscard]] Task<bool> refresh_group_once(std::shared_ptr<ferrule::client::Client> client,
                                            std::uint64_t generation, Jid group, bool lid_addressing);

/// refresh_group_once as a detached task of the client's runtime.
void spawn_group_refresh(std::shared_ptr<ferrule::client::Client> client, std::uint64_t generation, Jid group,
                         bool lid_addressing);

/// Whether `user` (and its LID or phone-number counterpart) is unchanged
/// in both change logs since the markers: the counterpart pair must map
/// back to `user`, and neither log may hold a newer change of any of them.
[[nodiscard]] Task<bool> repair_target_unchanged(const std::shared_ptr<ferrule::client::Client>& client,
                                                 std::string user,
                                                 ferrule::send::group::ChangeMarkers markers);

/// Both markers lie inside their logs' retained windows.
[[nodiscard]] bool markers_covered(const ferrule::client::Client& client,
                                   const ferrule::send::group::ChangeMarkers& markers);

}  // namespace ferrule::send::repair

#endif  // FERRULE_SRC_SEND_REPAIR_GROUP_REPAIR_H
