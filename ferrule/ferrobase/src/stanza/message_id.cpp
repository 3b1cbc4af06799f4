// message_id.cpp - outgoing message ids.
#include "ferrule/ferrobase/src/stanza/message_id.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string_view>

namespace ferrule::ferrobase::stanza {

std::string message_id_from(const std::optional<binary::Jid>& own_pn, std::uint64_t unix_seconds,
                            std::span<const std::uint8_t, 16> random) {
  std::string input;
  input.reserve(8 + 64 + 16);
  for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<char>((unix_seconds >> shift) & 0xFF));
  if (own_pn) {
    input += own_pn->user.view();
    input += '@';
    input += binary::jid::kLegacyUserServer;
  }
  input.append(reinterpret_cast<const char*>(random.data()), random.size());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    // SHA-256 fails only when the library cannot allocate: nothing sound is
    // left to do.
    std::abort();
  }
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string id = "3EB0";
  for (std::size_t index = 0; index < 9; ++index) {
    id.push_back(kHex[digest[index] >> 4]);
    id.push_back(kHex[digest[index] & 0x0F]);
  }
  return id;
}

std::string generate_message_id(const std::optional<binary::Jid>& own_pn, std::uint64_t unix_seconds) {
  std::array<std::uint8_t, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    // Without randomness two ids of one second would collide; the OS source
    // failing leaves the process nothing sound to do.
    std::abort();
  }
  return message_id_from(own_pn, unix_seconds, random);
}

}  // namespace ferrule::ferrobase::stanza
