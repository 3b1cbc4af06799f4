// addon_kinds.h - recognising a received add-on (which kind, which target,
// which payload), opening it into the message it stands for, and turning a
// decrypted message edit into the protocol's ordinary edit form.
//
//   if (auto target = target_of(message)) {
//     ORVO_TRY(plain, decrypt_addon_kind(target->payload, target->iv, secret, target->kind,
//                                        target->key->id(), parent_author, addon_author));
//   }
//
// Carriers: secret_encrypted_message (edits of events, messages and polls,
// added poll options), enc_reaction_message and enc_comment_message.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_ADDON_KINDS_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_ADDON_KINDS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/message/addons/addon_cipher.h"
#include "ferrule/src/message/msg_secret_error.h"

namespace ferrule::ferroschema {
class Message;
class MessageKey;
}  // namespace ferrule::ferroschema

namespace ferrule::message::msg_secret {

/// The six kinds of received add-on (EventEdit 0, MessageEdit 1, PollEdit
/// 2, PollAddOption 3, EncReaction 4, EncComment 5).
using AddonKind = ferrule::message::SecretEncryptedKind;

/// What an add-on carries; everything borrowed from the message.
struct AddonTarget {
  AddonKind kind;
  const ferroschema::MessageKey* key = nullptr;
  std::span<const std::uint8_t> payload;
  std::span<const std::uint8_t> iv;  ///< 12 bytes
};

/// The derivation label of a kind.
[[nodiscard]] ferrule::message::addons::AddonUseCase use_case_of(AddonKind kind) noexcept;

/// The add-on of `message`, the first carrier present deciding; none for a
/// message without one, a secret-encrypted type of no kind, or a carrier
/// without target key, without payload or with an IV other than 12 bytes
/// (the last three logged at warning level).
[[nodiscard]] std::optional<AddonTarget> target_of(const ferroschema::Message& message);

/// Opens an add-on: the kind's label, the target id, and the bare texts of
/// the parent's and the add-on's authors. A reaction comes back as the
/// reaction_message of an otherwise empty Message; the others as the
/// decrypted Message.
[[nodiscard]] ferrule::message::addons::AddonResult<void> decrypt_addon_kind(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv, std::span<const std::uint8_t> secret,
    AddonKind kind, std::string_view target_id, const ferrule::ferrobase::binary::Jid& parent_author,
    const ferrule::ferrobase::binary::Jid& addon_author, ferroschema::Message& out);

/// A decrypted message edit as the protocol's edit: a protocol message of
/// type 14 with only the key, the edited message and the time stamp of the
/// decrypted one. None when it has no protocol_message.edited_message.
[[nodiscard]] std::optional<ferroschema::Message> normalize_edit(ferroschema::Message decrypted);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_ADDON_KINDS_H
