// snapshot_recovery.h - asking the primary phone to send back an app-state
// collection whose snapshot failed validation here (a peer data operation
// of type COMPANION_SYNCD_SNAPSHOT_FATAL_RECOVERY), and the recovery task
// that decodes the phone's answer on the blocking pool and hands it to the
// app-state engine.
//
//   co_await ask_primary_for_snapshot(client, failure, "regular_low");   // the app-state engine, on a MAC failure
//   ... the answer arrives: handle_response claims the ask and starts answer_snapshot_recovery ...
//
// The client's SnapshotRecoveryAsks (pdo_services.h) pairs the answer with
// the ask and keeps the client from asking for a collection again within
// 120 s (900 s after an answer arrived). Log targets: "Client/AppState" for
// the decision, "ferrule::pdo" for the ask and the task.
#ifndef FERRULE_SRC_PDO_OPERATIONS_SNAPSHOT_RECOVERY_H
#define FERRULE_SRC_PDO_OPERATIONS_SNAPSHOT_RECOVERY_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/pdo/pdo_services.h"

namespace ferrule::pdo::operations {

using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// The app-state collections and their labels in "Client/AppState" lines.
enum class Collection : std::uint8_t { CriticalBlock, CriticalUnblockLow, RegularLow, RegularHigh, Regular };
/// The collection of a name; none for a name this client does not know.
[[nodiscard]] std::optional<Collection> collection_from_name(std::string_view name) noexcept;
/// "critical_block", "critical_unblock_low", "regular_low", "regular_high", "regular".
[[nodiscard]] std::string_view collection_name(Collection collection) noexcept;
/// "CriticalBlock", "CriticalUnblockLow", "RegularLow", "RegularHigh", "Regular".
[[nodiscard]] std::string_view collection_label(Collection collection) noexcept;

/// Whether the A/B property's text turns recovery off: "false" in any
/// letter case, or exactly "0". Absent or anything else: on.
[[nodiscard]] bool recovery_switched_off(const std::optional<std::string>& value) noexcept;

/// The decision: asks (recover_app_state_snapshot) only for a failure that
/// is an AppStateError of kind SnapshotMACMismatch or SnapshotMACMissing,
/// not for the block list and not when the account switched recovery off.
/// Logs and never fails.
[[nodiscard]] Task<void> ask_primary_for_snapshot(ferrule::pdo::ClientPtr client, const GeneralError& failure,
                                                  Collection collection);

/// The ask: the request id when sent; none when an ask of the collection
/// is outstanding; an error otherwise (the block list, an unknown name,
/// recovery off, no own JID, the session with the primary, the send).
[[nodiscard]] Task<std::expected<std::optional<std::string>, GeneralError>> recover_app_state_snapshot(
    ferrule::pdo::ClientPtr client, std::string name);

/// The recovery task of a claimed answer: inflates (when compressed) and
/// decodes the bytes on the blocking pool, checks that the record names
/// `name` and that the connection is still `generation`, then hands the
/// record to the installed app-state application. Every refusal ends the ask.
[[nodiscard]] Task<void> answer_snapshot_recovery(ferrule::ferrobase::binary::Bytes bytes, bool compressed,
                                                  std::string request_id, std::string name,
                                                  ferrule::pdo::ClientPtr client, std::uint64_t generation);

}  // namespace ferrule::pdo::operations

#endif  // FERRULE_SRC_PDO_OPERATIONS_SNAPSHOT_RECOVERY_H
