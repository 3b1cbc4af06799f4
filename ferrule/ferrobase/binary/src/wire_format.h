// wire_format.h - the format bytes of the binary node format.
#ifndef FERRULE_FERROBASE_BINARY_SRC_WIRE_FORMAT_H
#define FERRULE_FERROBASE_BINARY_SRC_WIRE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace ferrule::ferrobase::binary::wire {

inline constexpr std::uint8_t kListEmpty = 0x00;
/// 0x01-0xEB: single-byte tokens.
inline constexpr std::uint8_t kLastSingleByteToken = 0xEB;
/// 0xEC-0xEF: DICTIONARY_0 to DICTIONARY_3, followed by an index byte.
inline constexpr std::uint8_t kDictionary0 = 0xEC;
inline constexpr std::uint8_t kDictionary3 = 0xEF;
/// 0xF0-0xF4 are not assigned.
inline constexpr std::uint8_t kInteropJid = 0xF5;
inline constexpr std::uint8_t kZizadurezJid = 0xF6;
inline constexpr std::uint8_t kAdJid = 0xF7;
inline constexpr std::uint8_t kList8 = 0xF8;
inline constexpr std::uint8_t kList16 = 0xF9;
inline constexpr std::uint8_t kJidPair = 0xFA;
inline constexpr std::uint8_t kHex8 = 0xFB;
inline constexpr std::uint8_t kBinary8 = 0xFC;
inline constexpr std::uint8_t kBinary20 = 0xFD;
inline constexpr std::uint8_t kBinary32 = 0xFE;
inline constexpr std::uint8_t kNibble8 = 0xFF;

/// Bit of a frame's first byte that marks a zlib-compressed payload.
inline constexpr std::uint8_t kCompressedFlag = 0x02;
/// At most this many nested node levels (the root is level 0).
inline constexpr std::size_t kMaxDepth = 128;

[[nodiscard]] constexpr bool is_single_byte_token(std::uint8_t b) noexcept { return b >= 0x01 && b <= kLastSingleByteToken; }
[[nodiscard]] constexpr bool is_dictionary(std::uint8_t b) noexcept { return b >= kDictionary0 && b <= kDictionary3; }
[[nodiscard]] constexpr bool is_jid(std::uint8_t b) noexcept {
  return b == kInteropJid || b == kZizadurezJid || b == kAdJid || b == kJidPair;
}
[[nodiscard]] constexpr bool is_binary(std::uint8_t b) noexcept {
  return b == kBinary8 || b == kBinary20 || b == kBinary32;
}
[[nodiscard]] constexpr bool is_packed(std::uint8_t b) noexcept { return b == kNibble8 || b == kHex8; }
[[nodiscard]] constexpr bool is_list(std::uint8_t b) noexcept { return b == kList8 || b == kList16; }

}  // namespace ferrule::ferrobase::binary::wire

#endif  // FERRULE_FERROBASE_BINARY_SRC_WIRE_FORMAT_H
