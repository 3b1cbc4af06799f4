// phash_context.h - what a sent message's acknowledgement waiter keeps for
// the participant-hash mismatch handling: the send's reached and resolved
// devices and, for a group, the data of the timed fan-out repair.
//
//   const auto markers = group::read_change_markers(*client);      // at the start of a group send
//   ... prepare, flush ...
//   auto data = group::group_phash_check(group_jid, *outcome.phash, outcome, markers, generation);
//   client->waiters().insert(id, ResponseWaiter::generation_phash(std::move(data), generation));
//   // a direct send: group::direct_phash_check(chat, phash, addressed, resolved)
//
// The mismatch handling (send/repair) reads the context back with
// phash_context_of(); a waiter whose data was made elsewhere has none.
#ifndef FERRULE_SRC_SEND_GROUP_PHASH_CONTEXT_H
#define FERRULE_SRC_SEND_GROUP_PHASH_CONTEXT_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/client/response_waiters.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::group {

struct GroupSendOutcome;
using ferrule::ferrobase::binary::Jid;

/// The two change markers of a group send: the newest sequence of the
/// LID/phone-number pair log and of the Signal cache's identity log (none
/// when a log cannot vouch for anything). A repair later checks that no
/// user it resends to changed in either log since.
struct ChangeMarkers {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> second;
};

/// Reads both markers now (short mutexes, no wait).
[[nodiscard]] ChangeMarkers read_change_markers(const ferrule::client::Client& client);

/// The timed repair's data of a group send.
struct GroupRepairData {
  ChangeMarkers markers;
  std::optional<std::array<std::uint8_t, 32>> message_secret;
  /// The send went out under the own LID.
  bool lid_addressing = false;
  /// The connection generation the send started on.
  std::uint64_t generation = 0;
};

/// The context a participant-hash waiter carries.
struct PhashContext {
  /// A group-like destination (group server, or the status broadcast).
  bool group = false;
  /// Group waiters only.
  std::optional<GroupRepairData> group_repair;
  /// Group: the devices fanned out to; direct: the individually addressed
  /// devices.
  std::shared_ptr<const std::vector<Jid>> reached_devices;
  /// Direct waiters: the device set the send resolved.
  std::shared_ptr<const std::vector<Jid>> resolved_devices;
  /// The connection generation captured when the send started.
  std::uint64_t generation = 0;
};

/// PhashCheckData::flag of a waiter whose context is a PhashContext.
inline constexpr std::uint8_t kPhashContextFlag = 0x5e;

/// The waiter data of a group send (participants: the reached devices' texts).
[[nodiscard]] ferrule::client::PhashCheckData group_phash_check(Jid group, std::string phash,
                                                                const GroupSendOutcome& outcome,
                                                                const ChangeMarkers& markers,
                                                                std::uint64_t generation);
/// The waiter data of a direct send.
[[nodiscard]] ferrule::client::PhashCheckData direct_phash_check(
    Jid chat, std::string phash, std::shared_ptr<const std::vector<Jid>> addressed,
    std::shared_ptr<const std::vector<Jid>> resolved, std::uint64_t generation);
/// The context of `data`, or null when it carries none of ours.
[[nodiscard]] std::shared_ptr<const PhashContext> phash_context_of(
    const ferrule::client::PhashCheckData& data);

}  // namespace ferrule::send::group

#endif  // FERRULE_SRC_SEND_GROUP_PHASH_CONTEXT_H
