// resend.h - a kept message encrypted once more, for the one device that
// asked for it, and sent again.
//
//   ORVO_CO_TRY_VOID(co_await resend(client, state, {.message_id = id, .message = message, .chat = chat,
//                                                    .requester = device, .target = target, .kind = kind, .count = 2}));
//
// A status update is encrypted again with the status sender key for the
// one device (with the sender-key distribution it needs); every other
// message (one-to-one, group, broadcast list) is encrypted pairwise with
// the device's session and sent as <message> with one <enc> carrying the
// attempt count. The Signal state is made durable before the stanza is
// written. Every failure is returned.
#ifndef FERRULE_SRC_RETRY_HANDLING_RESEND_H
#define FERRULE_SRC_RETRY_HANDLING_RESEND_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/retry/handling/retry_request.h"
#include "ferrule/src/retry/handling/retry_services.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::send::repair {
struct ResendRequest;
}  // namespace ferrule::send::repair

namespace ferrule::retry::handling {

using ferrule::ferrobase::support::GeneralError;

struct ResendInput {
  std::string message_id;
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  /// The message already encoded (unpadded), when the caller has it.
  std::optional<ferrule::ferrobase::binary::Bytes> encoded;
  Jid chat;
  /// The device the stanza addresses (`to` of a direct resend, the
  /// `participant` of a group or broadcast one).
  Jid requester;
  /// The device whose session encrypts (status: the device that receives).
  Jid target;
  std::optional<Jid> recipient;
  std::optional<GroupRoutingInfo> group;
  RetransmitClass kind = RetransmitClass::Direct;
  std::uint8_t count = 1;
};

/// Encrypts and sends (see the file comment).
[[nodiscard]] Task<std::expected<void, GeneralError>> resend(ClientPtr client, std::shared_ptr<RetryState> state,
                                                             ResendInput input);

/// Makes the Signal state durable (or schedules its coalesced flush, as the
/// client's Signal-state adapter decides), then writes `stanza`. A failed
/// flush fails before anything is written.
[[nodiscard]] Task<std::expected<void, GeneralError>> flush_and_send_stanza(ClientPtr client, Node stanza);

/// The <message> of a pairwise resend, built from its parts (tests and the
/// resend). `routing_to` and `participant` follow the class: direct resends
/// carry `to` = the requester and an optional `recipient`; the others `to`
/// = the chat, `participant` = the requester and, for groups, the
/// addressing mode.
struct PairwiseStanzaParts {
  std::string message_id;
  RetransmitClass kind = RetransmitClass::Direct;
  Jid chat;
  Jid requester;
  std::optional<Jid> recipient;
  /// "pn" or "lid" for groups; none otherwise.
  std::optional<std::string> addressing_mode;
  std::string type;
  std::optional<std::string> edit;
  std::string enc_type;
  std::uint8_t count = 1;
  std::optional<std::string> media_type;
  bool hide_decrypt_failure = false;
  ferrule::ferrobase::binary::Bytes ciphertext;
  std::optional<ferrule::ferrobase::binary::Bytes> device_identity;
};
[[nodiscard]] Node pairwise_resend_stanza(PairwiseStanzaParts parts);

/// The pairwise resend as the participant-hash repair calls it (attempt
/// count 1 by default, direct routing to the device, the recipient named).
[[nodiscard]] Task<std::expected<void, GeneralError>> repair_resend(std::shared_ptr<RetryState> state,
                                                                    ferrule::send::repair::ResendRequest request);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_RESEND_H
