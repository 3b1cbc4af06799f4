// sender_key_distribution.h - decoding of the sender-key distribution
// message a group member hands out inside an end-to-end message.
//
//   auto skdm = sender_key_distribution::decode(bytes);
//   if (!skdm) log(skdm.error());   // a text saying precisely what is wrong
//
// Peers send it in two encodings: the Signal library's standard form (a
// version byte with high nibble 3, then the protocol-buffer body with a
// 33-byte type-prefixed signing key) and a bare protocol-buffer body without
// the version byte and with a 32-byte signing key. The standard form is
// preferred; a bare one is rebuilt as a version-3 message.
#ifndef FERRULE_SRC_FEATURES_SIGNAL_SENDER_KEY_DISTRIBUTION_H
#define FERRULE_SRC_FEATURES_SIGNAL_SENDER_KEY_DISTRIBUTION_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"

namespace ferrule::features::signal::sender_key_distribution {

/// The shortest input any accepted encoding can have.
inline constexpr std::size_t kMinimumLength = 72;

/// The distribution message in `bytes` (either form), or the reason it is
/// rejected. A standard-form message keeps the bytes as received.
[[nodiscard]] std::expected<ferrule::ferrobase::libsignal::protocol::SenderKeyDistributionMessage, std::string> decode(
    std::span<const std::uint8_t> bytes);

}  // namespace ferrule::features::signal::sender_key_distribution

#endif  // FERRULE_SRC_FEATURES_SIGNAL_SENDER_KEY_DISTRIBUTION_H
