// peer_messages.h - the plaintexts and stanzas of peer messages: `Message`
// encodings with their random padding (n bytes of value n, n from 1 to
// 16), their reading back, and the stanzas that carry peer ciphertexts to
// the client and receipts back.
//
//   const auto padded = padded_text_message("hello");
//   ORVO_TRY(ciphertext, peer.encrypt_for(client_device, padded));
//   service.push(Script().send(peer_message_stanza(peer.jid(), "3EB0C0FFEE", now, {enc_node(ciphertext)})));
#ifndef TESTKIT_LOCALSERVICE_PEER_MESSAGES_H
#define TESTKIT_LOCALSERVICE_PEER_MESSAGES_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/stanza_match.h"

namespace testkit::localservice {

/// `encoded` followed by random padding.
[[nodiscard]] Bytes pad_plaintext(Bytes encoded);
/// The encoding without its padding; an error when the padding is malformed.
[[nodiscard]] std::expected<Bytes, PeerError> unpad_plaintext(ByteView padded);

/// A `Message` with `conversation` = `text`, padded.
[[nodiscard]] Bytes padded_text_message(std::string_view text);
/// A `Message` that carries only a sender-key distribution for `group`, padded.
[[nodiscard]] Bytes padded_distribution_message(const Jid& group, ByteView distribution);

/// What a peer reads in a decrypted plaintext.
struct ReadPlaintext {
  /// The text of a `conversation` or an extended text message.
  std::optional<std::string> text;
  /// A sender-key distribution: its group id and message.
  std::optional<std::string> distribution_group;
  Bytes distribution;
  /// A history request to the phone (a peer data operation asking for the
  /// history of one chat): the chat and the count asked for.
  std::optional<std::string> history_request_chat;
  std::int64_t history_request_count = 0;
};

/// Unpads and decodes a plaintext with the project's schema.
[[nodiscard]] std::expected<ReadPlaintext, PeerError> read_plaintext(ByteView padded);

/// <enc v="2" type="..."> holding the ciphertext.
[[nodiscard]] Node enc_node(PeerCiphertext ciphertext);

/// A message from a peer device: <message from id t type="text"> with the
/// `encs`; in a group `from` is the group and "participant" the device.
[[nodiscard]] Node peer_message_stanza(const Jid& sender, std::string id, std::uint64_t unix_time,
                                       std::vector<Node> encs, std::optional<Jid> group = std::nullopt);

/// The delivery receipt of `peer_device` for the client's message `id`
/// (to `chat`: the peer's user or the group).
[[nodiscard]] Node delivery_receipt(const Jid& chat, const Jid& peer_device, std::string id,
                                    std::uint64_t unix_time);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PEER_MESSAGES_H
