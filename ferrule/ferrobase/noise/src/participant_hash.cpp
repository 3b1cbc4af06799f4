#include "ferrule/ferrobase/noise/src/participant_hash.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace ferrule::ferrobase::noise::messages {

std::string ParticipantHashError::message() const {
  return fmt::format("participant list is too large to hash: {} bytes of rendered JIDs", rendered_bytes);
}

std::expected<std::string, ParticipantHashError> participant_hash(
    std::span<const ferrule::ferrobase::binary::Jid> devices, std::uint64_t limit) {
  std::vector<std::string> rendered;
  rendered.reserve(devices.size());
  std::uint64_t total = 0;
  for (const auto& device : devices) {
    rendered.push_back(device.to_string());
    total += rendered.back().size();
  }
  if (total >= limit) return std::unexpected(ParticipantHashError{total});
  std::sort(rendered.begin(), rendered.end());

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const auto& text : rendered) EVP_DigestUpdate(ctx, text.data(), text.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_DigestFinal_ex(ctx, digest, &digest_length);
  EVP_MD_CTX_free(ctx);

  unsigned char encoded[16] = {};
  const int encoded_length = EVP_EncodeBlock(encoded, digest, 6);  // 6 bytes: 8 characters
  return "2:" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encoded_length));
}

bool participant_hash_matches(std::span<const ferrule::ferrobase::binary::Jid> devices, std::string_view hash,
                              std::uint64_t limit) {
  const auto computed = participant_hash(devices, limit);
  return computed && *computed == hash;
}

}  // namespace ferrule::ferrobase::noise::messages
