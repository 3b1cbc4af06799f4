// device_filters.h - small comparisons and filters of device lists that the
// group send and its repairs share. Pure; they allocate only their results.
//
//   auto missed = missed_devices(reached, resolved);           // group fan-out repair
//   auto resend = direct_missed_devices(now, at_send, reached); // direct mismatch
#ifndef FERRULE_SRC_SEND_GROUP_DEVICE_FILTERS_H
#define FERRULE_SRC_SEND_GROUP_DEVICE_FILTERS_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::send::group {

using ferrule::ferrobase::binary::Jid;

/// The address equality of devices: user, server, device and integrator,
/// and the agent too except on the user, LID and the two hosted servers.
[[nodiscard]] bool same_device(const Jid& a, const Jid& b) noexcept;

/// Device 99, or a device on the hosted or hosted-LID server.
[[nodiscard]] bool is_hosted_device(const Jid& device) noexcept;

/// The devices of `resolved`, in order, whose (user, server, integrator)
/// is that of some reached device while the device itself was not reached.
/// Nothing when nothing was reached.
[[nodiscard]] std::vector<Jid> missed_devices(const std::vector<Jid>& reached,
                                              const std::vector<Jid>& resolved);

/// The devices of `now`, in order, that are in `at_send` and not in
/// `reached`: a device that appeared after the send is never named.
[[nodiscard]] std::vector<Jid> direct_missed_devices(const std::vector<Jid>& now,
                                                     const std::vector<Jid>& at_send,
                                                     const std::vector<Jid>& reached);

/// On the user server: `jid`'s user is `pn_user`; on the LID server: a LID
/// user is given and is `jid`'s user; elsewhere false.
[[nodiscard]] bool same_user_server(const Jid& jid, std::string_view pn_user,
                                    std::optional<std::string_view> lid_user) noexcept;

/// Copies of the devices whose device number is not 0, in order.
[[nodiscard]] std::vector<Jid> nonzero_devices(const std::vector<Jid>& list);

/// A copy of `devices` without the sending device (its user and device
/// number) and without hosted devices.
[[nodiscard]] std::vector<Jid> copy_without_self_and_hosted(const std::vector<Jid>& devices,
                                                            const Jid& sender);

/// `participants` when one of them has the sender's user; else a copy with
/// the sender's bare JID appended.
[[nodiscard]] std::shared_ptr<const std::vector<Jid>> ensure_sender_participant(
    std::shared_ptr<const std::vector<Jid>> participants, const Jid& sender);

}  // namespace ferrule::send::group

#endif  // FERRULE_SRC_SEND_GROUP_DEVICE_FILTERS_H
