// send_preconditions.h - the checks a send makes before it encrypts or
// writes anything: a status reaction names the status author, a status post
// needs the account's LID, an add-on (a secret-encrypted reaction and the
// like) needs the sender and chat of its target message. Each failure is
// SendError::InvalidRequest with a fixed text.
#ifndef FERRULE_SRC_SEND_SEND_PRECONDITIONS_H
#define FERRULE_SRC_SEND_SEND_PRECONDITIONS_H

#include <expected>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/request/send_error.h"

namespace ferrule::send {

/// The status broadcast address.
inline constexpr const char* kStatusBroadcast = "status@broadcast";

/// A reaction sent to the status broadcast address must name the status's
/// author in its target key's participant: gives that JID, or
/// InvalidRequest when the participant is absent or not a JID.
[[nodiscard]] std::expected<ferrule::ferrobase::binary::Jid, ferrule::request::SendError>
status_reaction_participant(const std::optional<std::string>& participant);

/// The account's LID, which a status post needs; InvalidRequest while the
/// device record has none yet.
[[nodiscard]] std::expected<ferrule::ferrobase::binary::Jid, ferrule::request::SendError> own_lid_for_status(
    const std::optional<ferrule::ferrobase::binary::Jid>& own_lid);

/// The sender of an add-on's target message: its key's participant when
/// present, else its remote_jid; InvalidRequest when both are absent.
[[nodiscard]] std::expected<std::string, ferrule::request::SendError> addon_target_sender(
    const std::optional<std::string>& participant, const std::optional<std::string>& remote_jid);

/// The chat of an add-on's target message: its key's remote_jid parsed;
/// InvalidRequest naming the text when it is absent or does not parse.
[[nodiscard]] std::expected<ferrule::ferrobase::binary::Jid, ferrule::request::SendError> addon_target_chat(
    const std::optional<std::string>& remote_jid);

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_SEND_PRECONDITIONS_H
