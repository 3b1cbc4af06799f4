// bytes.h - byte buffers and fixed-size key material of the Signal engine.
// Secret material lives in `Secret<N>`, which wipes itself when released.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_BYTES_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_BYTES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ferrule::ferrobase::libsignal::core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using PublicKey32 = std::array<std::uint8_t, 32>;

/// Overwrites `size` bytes with zeros in a way the compiler keeps.
void secure_wipe(void* data, std::size_t size) noexcept;

/// Wipes a byte vector's contents (its full capacity) and empties it.
void wipe(Bytes& bytes) noexcept;

/// Fixed-size secret bytes (private keys, root, chain and message keys),
/// overwritten with zeros when destroyed or reassigned.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};

  Secret() = default;
  explicit Secret(const std::array<std::uint8_t, N>& b) : bytes(b) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret& o) {
    if (this != &o) bytes = o.bytes;
    return *this;
  }
  ~Secret() { secure_wipe(bytes.data(), N); }

  [[nodiscard]] std::uint8_t* data() noexcept { return bytes.data(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes.data(); }
  [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
  [[nodiscard]] ByteView view() const noexcept { return {bytes.data(), N}; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes[i]; }
  friend bool operator==(const Secret& a, const Secret& b) noexcept { return a.bytes == b.bytes; }
};

using Key32 = Secret<32>;
using Iv16 = Secret<16>;

/// Constant-time equality over all bytes (lengths compared first).
[[nodiscard]] bool constant_time_equal(ByteView a, ByteView b) noexcept;

/// Clamps an X25519 private scalar in place.
inline void clamp_private_key(std::uint8_t* k) noexcept {
  k[0] &= 0xF8;
  k[31] &= 0x3F;
  k[31] |= 0x40;
}

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_BYTES_H
