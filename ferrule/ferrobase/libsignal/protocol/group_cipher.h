// group_cipher.h - the group decryption key step (message key of one
// iteration of a sender-key chain, each handed out at most once), and the
// in-memory group encrypt and decrypt built on it.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_GROUP_CIPHER_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_GROUP_CIPHER_H

#include "ferrule/ferrobase/libsignal/protocol/sender_keys.h"

namespace ferrule::ferrobase::libsignal::protocol {

/// The message key of `iteration`; updates skipped keys and the chain key.
[[nodiscard]] std::expected<SenderMessageKey, SignalError> decrypt_group_message(SenderKeyState& state, std::uint32_t iteration);

/// Encrypts with the record's front state (which holds the private signing
/// key), raises the reservation, and returns the signed SenderKeyMessage.
[[nodiscard]] std::expected<SenderKeyMessage, SignalError> group_encrypt(SenderKeyRecord& record, ByteView plaintext,
                                                           core::RandomSource& random);

/// Parses, verifies and decrypts a SenderKeyMessage against a record.
/// The record changes only when the plaintext is returned.
[[nodiscard]] std::expected<Bytes, SignalError> group_decrypt(SenderKeyRecord& record, ByteView message);

/// Processes a received distribution message into the record.
[[nodiscard]] std::expected<void, SignalError> process_distribution(SenderKeyRecord& record,
                                                      const SenderKeyDistributionMessage& message);

/// Starts the own sending chain of a record when it has none (random chain
/// id, chain key and signing key pair).
[[nodiscard]] std::expected<void, SignalError> create_sending_state(SenderKeyRecord& record, core::RandomSource& random);

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_GROUP_CIPHER_H
