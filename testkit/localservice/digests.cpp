#include "testkit/localservice/digests.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace testkit::localservice {

Key32 sha256(ByteView data) {
  Key32 out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) out.fill(0);
  return out;
}

Key32 hmac_sha256(ByteView key, ByteView data) {
  Key32 out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length) ==
      nullptr) {
    out.fill(0);
  }
  return out;
}

Bytes hkdf_sha256(ByteView input, ByteView salt, ByteView info, std::size_t length) {
  const Key32 zero_salt{};
  const auto prk = hmac_sha256(salt.empty() ? ByteView(zero_salt) : salt, input);
  Bytes out;
  Bytes block;
  for (std::uint8_t counter = 1; out.size() < length && counter != 0; ++counter) {
    Bytes message = block;
    message.insert(message.end(), info.begin(), info.end());
    message.push_back(counter);
    const auto next = hmac_sha256(prk, message);
    block.assign(next.begin(), next.end());
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(std::min(out.size(), length));
  return out;
}

ByteView bytes_of(std::string_view text) noexcept {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace testkit::localservice
