// sender_key_repair.h - the group sender-key state a retry changes: the
// requesting device is marked as lacking the own sender key (the next send
// to the chat distributes it again), and a requester that is no participant
// of the group has the own sender key discarded, so that whatever key it
// may hold reads nothing sent later.
//
//   co_await mark_sender_key_forget(client, chat, requester, lid_form);
//   if (!is_group_member(info, requester, counterpart, own)) co_await rotate_for_unknown_participant(client, chat, requester, info);
//
// Both hold the chat's send lock while they change the state. Failures are
// logged (target ferrule::retry), never returned.
#ifndef FERRULE_SRC_RETRY_HANDLING_SENDER_KEY_REPAIR_H
#define FERRULE_SRC_RETRY_HANDLING_SENDER_KEY_REPAIR_H

#include <optional>
#include <string_view>

#include "ferrule/src/retry/handling/retry_services.h"

namespace ferrule::retry::handling {

/// Marks `device` of `requester` as needing a fresh sender-key distribution
/// in `chat` (the account's own devices are left out).
[[nodiscard]] Task<void> mark_sender_key_forget(ClientPtr client, Jid chat, Jid requester, Jid device);

/// Whether the user of `requester` is a participant of the group `info`
/// describes: a participant with the same user on the same kind of server
/// (phone number or LID), or the same person under the other form (through
/// the group's LID/phone-number pairs, or `counterpart_user`, the other
/// form's user the client knows). Without group information nobody is.
[[nodiscard]] bool is_group_member(const GroupRoutingInfo* info, const Jid& requester,
                                   std::optional<std::string_view> counterpart_user);

/// Discards the own sender key of the group in `chat` and clears which
/// devices hold it (the next send starts a new key): the own LID's key for a
/// LID-addressed group, the phone number's otherwise, both without group
/// information. Then makes the Signal state durable.
[[nodiscard]] Task<void> rotate_for_unknown_participant(ClientPtr client, Jid chat, Jid requester,
                                                        std::optional<GroupRoutingInfo> info);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_SENDER_KEY_REPAIR_H
