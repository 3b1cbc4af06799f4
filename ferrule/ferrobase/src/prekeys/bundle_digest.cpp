#include "ferrule/ferrobase/src/prekeys/bundle_digest.h"

#include <algorithm>

#include "ferrule/ferrobase/libsignal/crypto/hash.h"

namespace ferrule::ferrobase::prekeys {

std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(
    std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[i];
    if (i == 9 && byte > 1) return std::nullopt;
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80u) == 0) return std::pair{value, i + 1};
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> record_public_key(
    std::span<const std::uint8_t> record) noexcept {
  std::optional<std::span<const std::uint8_t>> found;
  std::size_t pos = 0;
  while (pos < record.size()) {
    const auto key = read_varint(record.subspan(pos));
    if (!key) return std::nullopt;
    pos += key->second;
    const auto field = key->first >> 3;
    switch (key->first & 7u) {
      case 0: {
        const auto skipped = read_varint(record.subspan(pos));
        if (!skipped) return std::nullopt;
        pos += skipped->second;
        break;
      }
      case 1:
        if (record.size() - pos < 8) return std::nullopt;
        pos += 8;
        break;
      case 2: {
        const auto length = read_varint(record.subspan(pos));
        if (!length) return std::nullopt;
        pos += length->second;
        if (length->first > record.size() - pos) return std::nullopt;
        const auto size = static_cast<std::size_t>(length->first);
        if (field == 2) found = record.subspan(pos, size);
        pos += size;
        break;
      }
      case 5:
        if (record.size() - pos < 4) return std::nullopt;
        pos += 4;
        break;
      default:
        return std::nullopt;
    }
  }
  return found;
}

std::array<std::uint8_t, 20> bundle_digest(std::span<const std::uint8_t> identity,
                                           std::span<const std::uint8_t> signed_prekey,
                                           std::span<const std::uint8_t> signature,
                                           std::span<const std::span<const std::uint8_t>> prekeys) {
  namespace crypto = ferrule::ferrobase::libsignal::crypto;
  crypto::Digest sha1(crypto::HashAlgorithm::Sha1);
  sha1.update(identity);
  sha1.update(signed_prekey);
  sha1.update(signature);
  for (const auto key : prekeys) sha1.update(key);
  const auto finished = sha1.finalize();
  std::array<std::uint8_t, 20> digest{};
  std::copy_n(finished.begin(), std::min(finished.size(), digest.size()), digest.begin());
  return digest;
}

}  // namespace ferrule::ferrobase::prekeys
