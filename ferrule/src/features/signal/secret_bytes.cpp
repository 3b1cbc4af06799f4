#include "ferrule/src/features/signal/secret_bytes.h"

#include "ferrule/ferrobase/libsignal/core/bytes.h"

namespace ferrule::features::signal {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::truncate(std::size_t size) noexcept {
  if (size >= bytes_.size()) return;
  ferrule::ferrobase::libsignal::core::secure_wipe(bytes_.data() + size, bytes_.size() - size);
  bytes_.resize(size);
}

void SecretBytes::clear() noexcept {
  // wipe() covers the capacity, not only the current size.
  ferrule::ferrobase::libsignal::core::wipe(bytes_);
  std::vector<std::uint8_t>().swap(bytes_);
}

}  // namespace ferrule::features::signal
