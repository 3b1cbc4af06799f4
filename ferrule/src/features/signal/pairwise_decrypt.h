// pairwise_decrypt.h - the one entry through which a pairwise Signal
// envelope ("pkmsg" or "msg") is decrypted: a pre-key envelope goes to the
// engine's pre-key decryption, a whisper envelope to its session
// decryption. Group (sender-key) and plaintext envelopes are refused here.
//
//   PairwiseStores stores{*adapter, *adapter, *adapter, *adapter};
//   auto result = co_await decrypt_pairwise(envelope, address, stores);          // caller keeps it
//   auto result = co_await decrypt_pairwise_owned(slot, address, stores);        // slot is emptied
//
// Exclusive use of the session record during a decryption is the session
// store's business (its checkout); nothing here takes a lock.
#ifndef FERRULE_SRC_FEATURES_SIGNAL_PAIRWISE_DECRYPT_H
#define FERRULE_SRC_FEATURES_SIGNAL_PAIRWISE_DECRYPT_H

#include <optional>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"

namespace ferrule::features::signal {

/// A plaintext-content envelope: carried unencrypted, never decrypted here.
struct PlaintextEnvelope {
  ferrule::ferrobase::libsignal::core::Bytes body;
};

/// A parsed Signal envelope of any kind.
using CiphertextMessage =
    std::variant<ferrule::ferrobase::libsignal::protocol::SignalMessage,
                 ferrule::ferrobase::libsignal::protocol::PreKeySignalMessage,
                 ferrule::ferrobase::libsignal::protocol::SenderKeyMessage, PlaintextEnvelope>;

/// The kind's name in texts: "Whisper", "PreKey", "SenderKey", "Plaintext".
[[nodiscard]] std::string_view ciphertext_kind_name(const CiphertextMessage& message) noexcept;

/// The four stores the engine decrypts with.
struct PairwiseStores {
  ferrule::ferrobase::libsignal::protocol::storage::SessionRecordStore& sessions;
  ferrule::ferrobase::libsignal::protocol::storage::IdentityKeyRecordStore& identities;
  ferrule::ferrobase::libsignal::protocol::storage::PreKeyRecordStore& pre_keys;
  ferrule::ferrobase::libsignal::protocol::storage::SignedPreKeyRecordStore& signed_pre_keys;
};

using PairwiseResult = ferrule::ferrobase::libsignal::protocol::DecryptResult;

/// Decrypts an envelope the caller keeps. A sender-key or plaintext
/// envelope fails at once ("message_decrypt cannot be used to decrypt {}
/// messages") without touching a store.
[[nodiscard]] ferrule::ferrobase::libsignal::protocol::storage::Task<
    ferrule::ferrobase::libsignal::protocol::storage::Result<PairwiseResult>>
decrypt_pairwise(const CiphertextMessage& message, ferrule::ferrobase::libsignal::protocol::ProtocolAddress address,
                 PairwiseStores stores);

/// Decrypts the envelope in `slot`, which it empties. An empty slot fails
/// with "owned ciphertext was already consumed"; a sender-key or plaintext
/// envelope with "message_decrypt_owned cannot decrypt {} messages" (the
/// slot is then left as it was). Neither touches a store.
[[nodiscard]] ferrule::ferrobase::libsignal::protocol::storage::Task<
    ferrule::ferrobase::libsignal::protocol::storage::Result<PairwiseResult>>
decrypt_pairwise_owned(std::optional<CiphertextMessage>& slot,
                       ferrule::ferrobase::libsignal::protocol::ProtocolAddress address, PairwiseStores stores);

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_PAIRWISE_DECRYPT_H
