#include "ferrule/ferrobase/libsignal/core/bytes.h"

#include <sodium.h>

namespace ferrule::ferrobase::libsignal::core {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (size != 0) sodium_memzero(data, size);
}

void wipe(Bytes& bytes) noexcept {
  if (bytes.capacity() != 0) sodium_memzero(bytes.data(), bytes.capacity());
  bytes.clear();
}

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace ferrule::ferrobase::libsignal::core
