// qr_code.h - the text of a pairing QR code.
#ifndef FERRULE_SRC_PAIR_QR_CODE_H
#define FERRULE_SRC_PAIR_QR_CODE_H

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/device_address.h"

namespace ferrule::pair {

using Key32 = std::array<std::uint8_t, 32>;

/// The QR text: the server's reference, the standard Base64 of the Noise
/// public key, of the identity public key and of the advertising secret,
/// and the platform character, joined by commas. Fails (with the reason)
/// when the platform code has no character.
[[nodiscard]] std::expected<std::string, std::string> make_qr_code(
    std::string_view reference, const Key32& noise_public, const Key32& identity_public,
    const Key32& adv_secret, ferrule::ferrobase::stanza::QrPlatformCode platform);

}  // namespace ferrule::pair

#endif  // FERRULE_SRC_PAIR_QR_CODE_H
