// session.h - session establishment (X3DH): from a fetched pre-key bundle
// as the initiating side, and from a received pre-key message as the
// responding side.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SESSION_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SESSION_H

#include <array>
#include <optional>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"

namespace ferrule::ferrobase::libsignal::protocol {

using core::ProtocolAddress;
using storage::Result;
using storage::Task;

/// One device's keys from the server's pre-key response (raw X25519 keys).
struct PreKeyBundle {
  std::uint32_t registration_id = 0;
  std::optional<std::uint32_t> pre_key_id;
  std::optional<PublicKey32> pre_key_public;
  std::uint32_t signed_pre_key_id = 0;
  PublicKey32 signed_pre_key_public{};
  std::array<std::uint8_t, 64> signed_pre_key_signature{};
  PublicKey32 identity_key{};
};

/// The decimal id, or "<none>".
[[nodiscard]] std::string prekey_id_text(std::optional<std::uint32_t> id);

/// Root key and chain key (index 0) of the "WhisperText" derivation.
struct InitialKeys {
  Key32 root_key;
  ChainKey chain_key;
};
[[nodiscard]] InitialKeys derive_initial_keys(ByteView secret_input);

/// X25519 through the provider; KeyAgreementFailed on a provider failure.
[[nodiscard]] Result<Key32> key_agreement(const Key32& our_private, const PublicKey32& their_public);

/// Initiator side: checks the bundle, runs X3DH and installs the new state.
[[nodiscard]] Task<Result<void>> process_prekey_bundle(ProtocolAddress address, storage::SessionRecordStore& sessions,
                                         storage::IdentityKeyRecordStore& identities, PreKeyBundle bundle,
                                         core::RandomSource& random);

/// Result of the responder side.
struct ProcessPreKeyResult {
  std::optional<std::uint32_t> pre_key_id;
  ProtocolAddress identity_address;
  PublicKey32 identity_key{};
  bool matched_existing_session = false;
};

/// Responder side on the caller's checked-out record (changed in place).
[[nodiscard]] Task<Result<ProcessPreKeyResult>> process_prekey(const PreKeySignalMessage& message, ProtocolAddress address,
                                                 state::SessionRecord& record,
                                                 storage::SignedPreKeyRecordStore& signed_pre_keys,
                                                 storage::PreKeyRecordStore& pre_keys,
                                                 storage::IdentityKeyRecordStore& identities);

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SESSION_H
