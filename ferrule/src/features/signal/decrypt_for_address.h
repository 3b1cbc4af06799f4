// decrypt_for_address.h - one Signal decryption for one remote device,
// under that device's session lock: the engine runs over the client's
// Signal store adapter, and a one-time pre-key that a pre-key message
// consumed is noted for removal. Changes stay in the Signal cache; the
// caller makes them durable.
#ifndef FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_FOR_ADDRESS_H
#define FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_FOR_ADDRESS_H

#include <expected>
#include <variant>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"
#include "ferrule/src/features/signal/decrypt_context.h"
#include "ferrule/src/features/signal/secret_bytes.h"

namespace ferrule::features::signal {

/// A parsed one-to-one Signal message: pre-key or whisper.
using ParsedSignalMessage = std::variant<ferrule::ferrobase::libsignal::protocol::PreKeySignalMessage,
                                         ferrule::ferrobase::libsignal::protocol::SignalMessage>;

/// Decrypts `message` from the device `address_jid`. Waits for the
/// device's session lock (shared with every other path working on that
/// session) and holds it until the engine is done; different devices never
/// wait for each other. The plaintext, or the engine's error.
[[nodiscard]] Task<std::expected<SecretBytes, ferrule::ferrobase::libsignal::core::SignalError>> decrypt_for_address(
    DecryptContext context, Jid address_jid, ParsedSignalMessage message);

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_FOR_ADDRESS_H
