// call_key.h - the call key of a group call's encrypted epoch payload: a
// Signal envelope from a peer device whose padded plaintext is a Message
// carrying the 32-byte key in its `call` part.
//
//   auto key = co_await decrypt_call_key(context, sender, payload);
//   if (!key) log->warn("call: rejected encrypted group epoch for {}: {}", ..., key.error().message());
#ifndef FERRULE_SRC_FEATURES_SIGNAL_CALL_KEY_H
#define FERRULE_SRC_FEATURES_SIGNAL_CALL_KEY_H

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/features/signal/decrypt_context.h"
#include "ferrule/src/features/signal/secret_bytes.h"

namespace ferrule::features::signal {

/// The encrypted epoch payload of a group call (borrowed from the caller).
struct EncryptedGroupEpoch {
  /// The envelope type token ("pkmsg" or "msg").
  std::span<const std::uint8_t> envelope_type;
  std::span<const std::uint8_t> ciphertext;
  /// Always 2 for group epochs.
  std::uint32_t padding_version = 2;
};

/// Length of a call key.
inline constexpr std::size_t kCallKeyLength = 32;

/// Removes the message padding in place: version 3 keeps every byte; any
/// other version reads the last byte n and requires 1 <= n <= length and
/// the last n bytes all equal to n ("plaintext is empty, cannot unpad",
/// "invalid padding length: {n}", "invalid padding bytes").
[[nodiscard]] std::expected<void, std::string> unpad_message(SecretBytes& plaintext, std::uint8_t version);

/// The 32-byte call key of `payload` from `sender`, or an error whose text
/// says what failed; never a partial key. The Signal state the envelope
/// advanced is durable before the key is returned, and stays advanced when
/// a later step fails.
[[nodiscard]] Task<std::expected<SecretBytes, GeneralError>> decrypt_call_key(DecryptContext context, Jid sender,
                                                                             EncryptedGroupEpoch payload);

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_CALL_KEY_H
