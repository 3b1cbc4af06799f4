// fanout_lists.h - the list operations of a send's fan-out: which devices
// are left out, the canonical order of JID lists and their duplicates, the
// users a changed device list reports, and the <participants> child of a
// message stanza.
//
//   auto devices = collect_distinct_devices(group_devices, own_device);  // the participant hash's input
//   jid_list::sort_dedup(recipients);
//   stanza = merge_participants(std::move(stanza), recipients);
//
// "User order" compares user texts byte by byte, a prefix first. The
// "effective agent" is the agent, counted as 0 on the user, LID, hosted and
// hosted LID servers. A "hosted device" is on the hosted or hosted LID
// server, or has device number 99.
#ifndef FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_FANOUT_LISTS_H
#define FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_FANOUT_LISTS_H

#include <compare>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/client/context/group_info.h"

namespace ferrule::ferrobase::client::context {

/// The device number that marks a hosted device on any server.
inline constexpr std::uint16_t kHostedDeviceNumber = 99;

/// Whether `jid` is a hosted device.
[[nodiscard]] bool is_hosted_device(const Jid& jid) noexcept;
/// Equality of user, server, device, integrator and effective agent.
[[nodiscard]] bool same_address(const Jid& a, const Jid& b) noexcept;

/// Server first: the server's domain text (the user server under its legacy
/// domain), then user order, then device. Agent and integrator are not
/// compared.
[[nodiscard]] std::weak_ordering server_order(const Jid& a, const Jid& b) noexcept;

namespace jid_list {

/// Stable sort by user order, server, device, integrator and effective
/// agent; then removes each entry equal under those keys to the one kept
/// before it (the first in input order stays).
void sort_dedup(std::vector<Jid>& list);
/// Stable sort by user order and server; keeps the first entry of each
/// (user, server), with its device, agent and integrator.
void sort_dedup_users(std::vector<Jid>& list);

}  // namespace jid_list

namespace device_list {

/// Removes every hosted device and every entry with `own`'s user and device
/// number (on any server); the rest keep their order.
void remove_self_and_hosted(std::vector<Jid>& list, const Jid& own);
/// Unless `list` has as many entries as `allowed`, removes each device-0
/// entry that is not same_address to some entry of `allowed`; entries with
/// another device number always stay.
void retain_matching(std::vector<Jid>& list, std::span<const Jid> allowed);

}  // namespace device_list

/// The devices of a group send: `devices` without hosted devices, `own`
/// added unless an entry has its user and device number, then
/// jid_list::sort_dedup. The participant hash is computed over this list.
[[nodiscard]] std::vector<Jid> collect_distinct_devices(std::span<const Jid> devices, const Jid& own);

/// The user texts a changed device list reports (sorted, no duplicates):
/// none unless `enabled`; `current` against no known entries when it is not
/// empty, else `fallback` against `known`. Each entry not same_address to a
/// known one gives its user and, in a LID-addressed group, for a LID entry
/// also the phone-number user the group's table maps it to.
[[nodiscard]] std::vector<std::string> select_device_list(bool enabled, std::span<const Jid> current,
                                                          std::span<const Jid> fallback, std::span<const Jid> known,
                                                          const GroupInfo& group);

/// `stanza` with a <to jid=bare> per recipient in its <participants> child:
/// a new child (first, or the only content when the stanza has no child
/// list) or, when one exists, appended to it for every recipient whose user
/// is not yet listed there.
[[nodiscard]] binary::Node merge_participants(binary::Node stanza, std::span<const Jid> recipients);

}  // namespace ferrule::ferrobase::client::context

#endif  // FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_FANOUT_LISTS_H
