// device_address.h - the device-address text of a JID, the form the
// participant hash of a group send is computed over, and the one-character
// platform code that ends the pairing QR text.
#ifndef FERRULE_FERROBASE_SRC_STANZA_DEVICE_ADDRESS_H
#define FERRULE_FERROBASE_SRC_STANZA_DEVICE_ADDRESS_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::stanza {

/// Appends "user.0:device@server" (the agent always written as 0, the
/// device always written, the integrator never), or the server text alone
/// for an empty user.
void write_device_address(const binary::Jid& jid, std::string& out);

/// The platform code at the end of the pairing QR text: 0..8 are "1".."9",
/// 9 is "d", 10 "e", 11 "f".
struct QrPlatformCode {
  std::uint8_t value = 0;

  /// The code's character; none for a value above 11.
  [[nodiscard]] std::optional<char> to_char() const noexcept;
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_DEVICE_ADDRESS_H
