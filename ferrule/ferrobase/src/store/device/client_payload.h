// client_payload.h - the payload this device identifies itself with inside
// every connection's Noise handshake, built from its own record.
//
// A device that is not paired yet (no phone-number JID) sends the
// registration form: registration id, identity key, signed pre-key, the
// build hash and its pairing properties, so the phone can pair with it. A
// paired device sends the login form: its number, device number and login
// counter. The user agent comes from the record's client version and
// client properties.
//
//   const Bytes payload = encode_client_payload(device);   // into the handshake
#ifndef FERRULE_FERROBASE_SRC_STORE_DEVICE_CLIENT_PAYLOAD_H
#define FERRULE_FERROBASE_SRC_STORE_DEVICE_CLIENT_PAYLOAD_H

#include "ferrule/ferrobase/src/store/device/device.h"

namespace ferrule::ferroschema {
class LoginPayload;
struct LoginDevice;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::store::device {

/// What the payload builder reads of `device`: the phone-number user and
/// device number (login form), the keys, ids and encoded pairing
/// properties (registration form), the push name, the login counter, the
/// client version and the client properties.
[[nodiscard]] ferrule::ferroschema::LoginDevice login_device_of(const Device& device);

/// Fills `out` (cleared first) with the client payload of `device`: the
/// login form when `pn` is set, the registration form otherwise. Reads the
/// record only; cannot fail.
void build_client_payload(const Device& device, ferrule::ferroschema::LoginPayload& out);

/// The encoded client payload of `device`.
[[nodiscard]] Bytes encode_client_payload(const Device& device);

}  // namespace ferrule::ferrobase::store::device

#endif  // FERRULE_FERROBASE_SRC_STORE_DEVICE_CLIENT_PAYLOAD_H
