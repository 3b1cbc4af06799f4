#include "ferrule/ferrobase/libsignal/protocol/hkdf_derive.h"

#include "ferrule/ferrobase/libsignal/protocol/keys.h"

namespace ferrule::ferrobase::libsignal::protocol {

std::expected<core::Bytes, InvalidHkdfLength> hkdf_derive(core::ByteView ikm, const std::optional<core::ByteView>& salt,
                                                          core::ByteView info, std::size_t length) {
  if (length > kMaxHkdfOutput) return std::unexpected(InvalidHkdfLength{});
  core::Bytes out(length);
  if (length == 0) return out;
  const auto prk = hkdf_extract(salt, ikm);
  hkdf_expand(prk, info, out.data(), length);
  return out;
}

}  // namespace ferrule::ferrobase::libsignal::protocol
