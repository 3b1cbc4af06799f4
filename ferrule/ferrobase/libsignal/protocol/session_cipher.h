// session_cipher.h - pairwise encryption of one plaintext for one device,
// and the decryption entries of pre-key and whisper messages on a
// checked-out session record.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SESSION_CIPHER_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SESSION_CIPHER_H

#include <variant>

#include "ferrule/ferrobase/libsignal/protocol/decrypt.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"

namespace ferrule::ferrobase::libsignal::protocol {

/// A whisper message ("msg") or, until the peer answers, a pre-key message ("pkmsg").
using EncryptedSessionMessage = std::variant<SignalMessage, PreKeySignalMessage>;

/// The serialized bytes of either form.
[[nodiscard]] ByteView serialized(const EncryptedSessionMessage& message);

[[nodiscard]] Task<Result<EncryptedSessionMessage>> message_encrypt(Bytes plaintext, ProtocolAddress address,
                                                      storage::SessionRecordStore& sessions,
                                                      storage::IdentityKeyRecordStore& identities);

struct DecryptResult {
  Bytes plaintext;
  std::optional<std::uint32_t> pre_key_id;
  bool identity_changed = false;
};

/// `input` must own a PreKeySignalMessage.
[[nodiscard]] Task<Result<DecryptResult>> decrypt_prekey_message_checked_out(SessionDecryptInput input, ProtocolAddress address,
                                                               storage::SessionRecordStore& sessions,
                                                               storage::IdentityKeyRecordStore& identities,
                                                               storage::PreKeyRecordStore& pre_keys,
                                                               storage::SignedPreKeyRecordStore& signed_pre_keys);

[[nodiscard]] Task<Result<DecryptResult>> decrypt_signal_message_checked_out(SignalMessage message, ProtocolAddress address,
                                                               storage::SessionRecordStore& sessions,
                                                               storage::IdentityKeyRecordStore& identities);

/// After the pairwise retry pre-flight: true when the address has no session,
/// no current state, or a current state with an unacknowledged pre-key.
[[nodiscard]] Task<Result<bool>> restore_checked_out_session(storage::SessionRecordStore& sessions, ProtocolAddress address);

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SESSION_CIPHER_H
