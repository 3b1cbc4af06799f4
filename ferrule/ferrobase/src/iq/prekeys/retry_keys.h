// retry_keys.h - the <keys> element of an outgoing retry receipt: what the
// sender needs to start a new Signal session with this device.
//
//   <keys>
//     <type>05</type> <identity>32 bytes</identity>
//     <key><id/><value/></key> <skey><id/><value/><signature/></skey>
//     <device-identity>signed device identity</device-identity>
//   </keys>
#ifndef FERRULE_FERROBASE_SRC_IQ_PREKEYS_RETRY_KEYS_H
#define FERRULE_FERROBASE_SRC_IQ_PREKEYS_RETRY_KEYS_H

#include <cstdint>
#include <expected>

#include "ferrule/ferrobase/src/iq/prekeys/prekey_nodes.h"

namespace ferrule::ferrobase::iq::prekeys::retry_receipt {

/// The <keys> element: type byte 5, the identity key, the one-time pre-key,
/// the signed pre-key with its signature, and the signed device identity, in
/// that order. A pre-key id the 3-byte wire form cannot carry (0 or 2^24 and
/// above) is refused rather than cut to another key's id.
[[nodiscard]] std::expected<Node, KeyNodeError> build_keys_node(const PublicKey& identity, std::uint32_t prekey_id,
                                                                const PublicKey& prekey,
                                                                std::uint32_t signed_prekey_id,
                                                                const PublicKey& signed_prekey, ByteView signature,
                                                                ByteView device_identity);

}  // namespace ferrule::ferrobase::iq::prekeys::retry_receipt

#endif  // FERRULE_FERROBASE_SRC_IQ_PREKEYS_RETRY_KEYS_H
