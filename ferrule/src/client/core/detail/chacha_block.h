// chacha_block.h - one ChaCha keystream block with a chosen number of
// rounds (private to the client's core helpers; exposed for their tests).
#ifndef FERRULE_SRC_CLIENT_CORE_DETAIL_CHACHA_BLOCK_H
#define FERRULE_SRC_CLIENT_CORE_DETAIL_CHACHA_BLOCK_H

#include <array>
#include <cstdint>

namespace ferrule::client::core::detail {

/// Writes the 64-byte keystream block of `key` at the 64-bit block
/// `counter` and the 64-bit `stream` (state words 12-13 and 14-15, the
/// original ChaCha layout) after `rounds` rounds (an even number).
void chacha_block(const std::array<std::uint8_t, 32>& key, std::uint64_t counter, std::uint64_t stream,
                  unsigned rounds, std::uint8_t* out) noexcept;

}  // namespace ferrule::client::core::detail

#endif  // FERRULE_SRC_CLIENT_CORE_DETAIL_CHACHA_BLOCK_H
