// participant_hash.cpp - the device texts in one buffer, sorted by their
// 32-bit positions, hashed in order.
#include "ferrule/src/send/participant_hash.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "ferrule/ferrobase/src/stanza/device_address.h"

namespace ferrule::send {

std::string ParticipantHashError::message() const {
  return fmt::format("participant list is too large to hash: {} bytes of rendered JIDs", rendered_bytes);
}

std::expected<std::string, ParticipantHashError> participant_hash(
    std::span<const ferrule::ferrobase::binary::Jid> devices, std::uint64_t limit) {
  // Most device texts fit in 36 bytes: one reservation for the whole list.
  constexpr std::size_t kBytesPerDevice = 36;
  std::string buffer;
  buffer.reserve(devices.size() * kBytesPerDevice);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // start, end
  spans.reserve(devices.size());
  for (const auto& device : devices) {
    const std::uint64_t start = buffer.size();
    ferrule::ferrobase::stanza::write_device_address(device, buffer);
    if (buffer.size() >= limit) return std::unexpected(ParticipantHashError{buffer.size()});
    spans.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(buffer.size()));
  }
  const auto text_of = [&buffer](const std::pair<std::uint32_t, std::uint32_t>& span) {
    return std::string_view(buffer).substr(span.first, span.second - span.first);
  };
  std::sort(spans.begin(), spans.end(), [&](const auto& a, const auto& b) { return text_of(a) < text_of(b); });

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (const auto& span : spans) {
    const auto text = text_of(span);
    EVP_DigestUpdate(context, text.data(), text.size());
  }
  EVP_DigestFinal_ex(context, digest.data(), &digest_length);
  EVP_MD_CTX_free(context);

  std::array<unsigned char, 9> encoded{};  // 6 bytes: 8 characters and the NUL
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), 6);
  return "2:" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

}  // namespace ferrule::send
