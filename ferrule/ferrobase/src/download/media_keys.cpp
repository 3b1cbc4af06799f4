#include "ferrule/ferrobase/src/download/media_keys.h"

#include <algorithm>
#include <string>

#include "ferrule/ferrobase/libsignal/protocol/keys.h"

namespace ferrule::ferrobase::download {
namespace {

constexpr std::array<std::string_view, kMaxMediaKind + 1> kInfoTexts = {
    "ZaravUzu Image Keys",                   // 0
    "ZaravUzu Video Keys",                   // 1
    "ZaravUzu Audio Keys",                   // 2
    "ZaravUzu Document Keys",                // 3
    "ZaravUzu History Keys",                 // 4
    "ZaravUzu App State Keys",               // 5
    "ZaravUzu Image Keys",                   // 6
    "ZaravUzu Sticker Pack Keys",            // 7
    "ZaravUzu Sticker Pack Thumbnail Keys",  // 8
    "ZaravUzu Link Thumbnail Keys",          // 9
    "ZaravUzu Image Keys",                   // 10
};

template <std::size_t N>
std::array<std::uint8_t, N> slice(const std::array<std::uint8_t, kExpandedMediaKeyLength>& bytes,
                                  std::size_t from) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
  return out;
}

}  // namespace

std::optional<std::string_view> media_info_text(std::uint8_t media_type) {
  if (media_type > kMaxMediaKind) return std::nullopt;
  return kInfoTexts[media_type];
}

std::array<std::uint8_t, 16> MediaKeys::iv() const {
  return slice<16>(expanded_, 0);
}
std::array<std::uint8_t, 32> MediaKeys::cipher_key() const {
  return slice<32>(expanded_, 16);
}
std::array<std::uint8_t, 32> MediaKeys::mac_key() const {
  return slice<32>(expanded_, 48);
}

std::expected<MediaKeys, support::GeneralError> expand_media_key(std::span<const std::uint8_t> media_key,
                                                                 std::uint8_t media_type) {
  const auto info = media_info_text(media_type);
  if (!info)
    return std::unexpected(
        support::GeneralError::msg("HKDF expand failed: unknown media kind " + std::to_string(media_type)));
  const auto prk = libsignal::protocol::hkdf_extract(std::nullopt, media_key);
  std::array<std::uint8_t, kExpandedMediaKeyLength> expanded{};
  libsignal::protocol::hkdf_expand(
      prk, libsignal::core::ByteView(reinterpret_cast<const std::uint8_t*>(info->data()), info->size()),
      expanded.data(), expanded.size());
  return MediaKeys(expanded);
}

}  // namespace ferrule::ferrobase::download
