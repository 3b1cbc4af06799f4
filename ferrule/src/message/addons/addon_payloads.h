// addon_payloads.h - the typed payloads that travel through the add-on
// cipher: reactions, poll votes, event responses and comments.
//
//   const AddonContext context{poll_id, poll_author, voter, AddonUseCase::PollVote};
//   ORVO_TRY(sealed, encrypt_poll_vote(selected_hashes, secret, context));
//   ORVO_TRY(options, decrypt_poll_vote(sealed.payload, sealed.iv, secret, context));
//
// The helpers check the secret's length themselves ("message_secret must be
// 32 bytes, got N") before any cryptography, except encrypt_poll_vote and
// encrypt_reaction_addon, which leave it to the cipher. The use case of the
// context is set by each helper; the caller's value is ignored.
#ifndef FERRULE_SRC_MESSAGE_ADDONS_ADDON_PAYLOADS_H
#define FERRULE_SRC_MESSAGE_ADDONS_ADDON_PAYLOADS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/src/message/addons/addon_cipher.h"

namespace ferrule::ferroschema {
class ReactionMessage;
}  // namespace ferrule::ferroschema

namespace ferrule::message::addons {

/// A participant's answer to an event: field 1 (the response code, a
/// varint) and field 2 (the time in milliseconds, a varint), both optional.
struct EventResponse {
  std::optional<std::int32_t> response;
  std::optional<std::int64_t> timestamp_ms;
  friend bool operator==(const EventResponse&, const EventResponse&) = default;
};

/// The encoded ReactionMessage that an encrypted reaction carries: only
/// `text` and `sender_timestamp_ms`; no key (the context binds the target).
[[nodiscard]] std::string encode_reaction_plaintext(std::string_view text, std::int64_t sender_timestamp_ms);

/// Seals a reaction ("Enc Reaction"), checking the secret's length first.
[[nodiscard]] AddonResult<SealedAddon> encrypt_reaction(std::string_view text, std::int64_t sender_timestamp_ms,
                                                        ByteView secret, AddonContext context);
/// Seals a reaction for the three identity texts; a wrong secret length is
/// the cipher's "Invalid messageSecret size" error.
[[nodiscard]] AddonResult<SealedAddon> encrypt_reaction_addon(std::string_view text,
                                                              std::int64_t sender_timestamp_ms, ByteView secret,
                                                              std::string_view target_id,
                                                              std::string_view target_sender,
                                                              std::string_view addon_sender);
/// Opens an encrypted reaction into `out`.
[[nodiscard]] AddonResult<void> decrypt_reaction(ByteView payload, ByteView iv, ByteView secret,
                                                 AddonContext context, ferroschema::ReactionMessage& out);

/// The poll-vote plaintext: each option as field 1 (length-delimited).
[[nodiscard]] Bytes encode_poll_vote(const std::vector<Bytes>& selected_options);
/// Reads a poll-vote plaintext; field 1 of another wire type, a truncated
/// field or nesting deeper than 100 is an error.
[[nodiscard]] AddonResult<std::vector<Bytes>> decode_poll_vote(ByteView plaintext);
/// Seals a vote ("Poll Vote", with associated data).
[[nodiscard]] AddonResult<SealedAddon> encrypt_poll_vote(const std::vector<Bytes>& selected_options,
                                                         ByteView secret, AddonContext context);
[[nodiscard]] AddonResult<std::vector<Bytes>> decrypt_poll_vote(ByteView payload, ByteView iv, ByteView secret,
                                                                AddonContext context);

[[nodiscard]] Bytes encode_event_response(const EventResponse& response);
[[nodiscard]] AddonResult<EventResponse> decode_event_response(ByteView plaintext);
/// Seals an event response ("Event Response", with associated data).
[[nodiscard]] AddonResult<SealedAddon> encrypt_event_response(const EventResponse& response, ByteView secret,
                                                              AddonContext context);
[[nodiscard]] AddonResult<EventResponse> decrypt_event_response(ByteView payload, ByteView iv, ByteView secret,
                                                                AddonContext context);

/// Opens an encrypted comment ("Enc Comment") into a whole Message.
[[nodiscard]] AddonResult<void> decrypt_comment(ByteView payload, ByteView iv, ByteView secret,
                                                AddonContext context, ferroschema::Message& out);

}  // namespace ferrule::message::addons

#endif  // FERRULE_SRC_MESSAGE_ADDONS_ADDON_PAYLOADS_H
