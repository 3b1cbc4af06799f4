// sender_key_scratch.h - the body encryption of an outgoing group message
// with the own sender key, done in a per-thread scratch buffer so that a
// large group send does not allocate a fresh buffer per message.
#ifndef FERRULE_SRC_CLIENT_CORE_SENDER_KEY_SCRATCH_H
#define FERRULE_SRC_CLIENT_CORE_SENDER_KEY_SCRATCH_H

#include <expected>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/keys.h"

namespace ferrule::client::core {

/// Log target of the corruption report.
inline constexpr const char* kGroupCipherLogTarget = "ferrobase_libsignal::protocol::group_cipher";

/// AES-256-CBC of `plaintext` under the message key's cipher key and IV,
/// through `provider`, in the calling thread's scratch buffer (emptied
/// first, reused between calls); returns a copy of the ciphertext. When the
/// provider fails, logs "outgoing sender key state corrupt for
/// distribution" at error level and fails with the invalid sender-key
/// session error. Must not be re-entered on the same thread.
[[nodiscard]] std::expected<ferrule::ferrobase::libsignal::core::Bytes,
                            ferrule::ferrobase::libsignal::core::SignalError>
encrypt_with_scratch(const ferrule::ferrobase::libsignal::protocol::SenderMessageKey& key,
                     ferrule::ferrobase::libsignal::core::ByteView plaintext,
                     const ferrule::ferrobase::libsignal::crypto::SignalCryptoProvider& provider =
                         ferrule::ferrobase::libsignal::crypto::crypto_provider());

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_SENDER_KEY_SCRATCH_H
