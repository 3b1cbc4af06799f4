// decrypt_envelope.h - the client's decryption of one-to-one Signal
// envelopes that arrive outside the message receive pipeline (the call keys
// of group calls): the phone-number-to-LID fallback, and the durable flush
// of the advanced Signal state before any plaintext is handed out.
//
//   auto plaintext = co_await decrypt_envelope(context, sender, EnvelopeKind::PreKey, ciphertext);
#ifndef FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_ENVELOPE_H
#define FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_ENVELOPE_H

#include <cstdint>
#include <expected>
#include <span>

#include "ferrule/src/features/signal/decrypt_context.h"
#include "ferrule/src/features/signal/envelope_kind.h"
#include "ferrule/src/features/signal/secret_bytes.h"
#include "ferrule/src/features/signal/signal_api_error.h"

namespace ferrule::features::signal {

/// Decrypts a "pkmsg" or "msg" envelope from `sender`. The sender's LID is
/// used when known; when the LID address has no session but the phone-number
/// address had one, the state is moved to the LID and the decryption tried
/// once more. The advanced Signal state is flushed durably before the
/// plaintext is returned; a failed flush returns the error and no
/// plaintext (the state stays advanced in the cache). "skmsg" and "msmsg"
/// are refused (Unsupported) without touching any state.
[[nodiscard]] Task<std::expected<SecretBytes, SignalApiError>> decrypt_envelope(DecryptContext context, Jid sender,
                                                                               EnvelopeKind kind,
                                                                               std::span<const std::uint8_t> ciphertext);

/// Moves the Signal state of phone-number user `source` to the LID user
/// `destination` (user and LID servers, or the two hosted ones; anything
/// else is InvalidInput) when the cache or the store holds any for the
/// source, then flushes (after a migration that changed nothing only when
/// the cache still holds unflushed state of the source). The counts.
[[nodiscard]] Task<std::expected<ferrule::client::lid_pn::SignalMigrationCounts, SignalApiError>> migrate_for_decrypt(
    DecryptContext context, Jid source, Jid destination);

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_ENVELOPE_H
