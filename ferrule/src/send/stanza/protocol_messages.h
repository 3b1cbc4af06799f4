// protocol_messages.h - the protocol messages of an edit and a revoke, and
// the checks of a status revoke.
//
//   auto edit = build_edit_message(chat, "3EB0...", std::nullopt, std::move(new_content), now_ms);
//   auto revoke = build_revoke_message(group, /*from_me=*/false, "3EB0...", author_text);
#ifndef FERRULE_SRC_SEND_STANZA_PROTOCOL_MESSAGES_H
#define FERRULE_SRC_SEND_STANZA_PROTOCOL_MESSAGES_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/request/send_error.h"

namespace ferrule::send::stanza {

/// A message holding only a protocol message of type MESSAGE_EDIT (14):
/// key (remote_jid = the chat's text, from_me, id = `target_id`,
/// participant when given), the edited message `new_content` and the
/// time `now_ms`.
[[nodiscard]] ferrule::ferroschema::Message build_edit_message(const ferrule::ferrobase::binary::Jid& chat,
                                                               std::string target_id,
                                                               std::optional<std::string> participant,
                                                               ferrule::ferroschema::Message new_content,
                                                               std::int64_t now_ms);

/// A message holding only a protocol message of type REVOKE (0) with the
/// key (remote_jid = the chat's text, `from_me`, id = `target_id`,
/// participant when given) and no time.
[[nodiscard]] ferrule::ferroschema::Message build_revoke_message(const ferrule::ferrobase::binary::Jid& chat,
                                                                 bool from_me, std::string target_id,
                                                                 std::optional<std::string> participant);

/// The checks of a status send that names the id it revokes: an empty
/// `revoked_id` fails with "status message ID must not be empty"; a revoke
/// whose key id equals `revoked_id` fails with "status revoke stanza ID
/// must differ from the revoked message ID" (both InvalidRequest). Without
/// a revoked id the check passes.
[[nodiscard]] std::expected<void, ferrule::request::SendError> check_status_revoke(
    const ferrule::ferroschema::Message& message, const std::optional<std::string>& revoked_id);

}  // namespace ferrule::send::stanza

#endif  // FERRULE_SRC_SEND_STANZA_PROTOCOL_MESSAGES_H
