#include "ferrule/ferrobase/binary/src/token.h"

#include <cstring>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/token_tables.h"

namespace ferrule::ferrobase::binary::token {
namespace {

using detail::kDoubleByteTexts;
using detail::kSingleByteTexts;

static_assert(kSingleByteTexts[3] == jid::kUserServer, "single-byte token 3 is the user server domain");
static_assert(kSingleByteTexts[28] == jid::kGroupServer, "single-byte token 28 is the group server domain");

constexpr std::size_t kSlotCount = 4096;
constexpr std::uint16_t kLongLengthField = 31;

struct Slot {
  std::uint32_t key = 0;  // 0 = empty
  std::uint16_t entry = 0;  // bits 0-10 id, bits 11-15 length - 1 (31 for 5+ bytes)
  std::uint16_t offset = 0;  // pool record of a text of 5+ bytes
};

constexpr std::uint32_t load_le(std::string_view text, std::size_t from, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[from + i])) << (8 * i);
  }
  return value;
}

constexpr std::uint32_t text_key(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  if (n <= 4) return load_le(text, 0, n);
  const std::uint32_t first = load_le(text, 0, 4);
  const std::uint32_t last = load_le(text, text.size() - 4, 4);
  const std::uint32_t rotated = (first << 11) | (first >> 21);
  return (n * 0x9E3779B1u) ^ last ^ rotated;
}

constexpr std::size_t home_slot(std::uint32_t key) { return static_cast<std::uint32_t>(key * 0x9E3779B1u) >> 20; }

template <typename F>
constexpr void for_each_token(F&& f) {
  for (std::size_t i = 1; i < kSingleByteCount; ++i) f(static_cast<std::uint16_t>(i), kSingleByteTexts[i]);
  for (std::size_t d = 0; d < kDictionaryCount; ++d) {
    for (std::size_t i = 0; i < kDictionarySize; ++i) {
      f(static_cast<std::uint16_t>(256 * (d + 1) + i), kDoubleByteTexts[d][i]);
    }
  }
}

constexpr std::size_t pool_size() {
  std::size_t size = 0;
  for_each_token([&](std::uint16_t, std::string_view text) {
    if (text.size() >= 5) size += 1 + text.size();
  });
  return size;
}

constexpr std::size_t kPoolSize = pool_size();

// TOKEN_INDEX and TOKEN_POOL.
struct TokenIndex {
  std::array<Slot, kSlotCount> slots{};
  std::array<unsigned char, kPoolSize> pool{};
  std::size_t max_probe = 0;
  std::size_t used = 0;
  std::size_t zero_keys = 0;
};

constexpr TokenIndex build_index() {
  TokenIndex index;
  std::size_t pool_at = 0;
  for_each_token([&](std::uint16_t id, std::string_view text) {
    const auto key = text_key(text);
    if (key == 0) ++index.zero_keys;
    std::size_t slot = home_slot(key);
    std::size_t probe = 0;
    while (index.slots[slot].key != 0) {
      slot = (slot + 1) % kSlotCount;
      ++probe;
    }
    if (probe > index.max_probe) index.max_probe = probe;
    const std::uint16_t length_field =
        text.size() <= 4 ? static_cast<std::uint16_t>(text.size() - 1) : kLongLengthField;
    index.slots[slot].key = key;
    index.slots[slot].entry = static_cast<std::uint16_t>(id | (length_field << 11));
    if (text.size() >= 5) {
      index.slots[slot].offset = static_cast<std::uint16_t>(pool_at);
      index.pool[pool_at++] = static_cast<unsigned char>(text.size());
      for (const char c : text) index.pool[pool_at++] = static_cast<unsigned char>(c);
    }
    ++index.used;
  });
  return index;
}

constexpr TokenIndex kTokenIndex = build_index();
static_assert(kTokenIndex.used == 1259);
static_assert(kTokenIndex.max_probe <= 5);
static_assert(kTokenIndex.zero_keys == 0, "a key of 0 would read as an empty slot");
static_assert(kPoolSize < 65536);

[[nodiscard]] std::optional<std::uint16_t> find_id(std::string_view text) noexcept {
  const auto n = text.size();
  if (n == 0 || n > kMaxTokenLength) return std::nullopt;
  const auto key = text_key(text);
  // Texts of 1-4 bytes have nonzero keys unless they are all NUL bytes, which
  // no token is; such a key would look like an empty slot, so stop here.
  if (key == 0) return std::nullopt;
  std::size_t slot = home_slot(key);
  while (kTokenIndex.slots[slot].key != 0) {
    const auto& s = kTokenIndex.slots[slot];
    if (s.key == key) {
      const auto length_field = static_cast<std::uint16_t>(s.entry >> 11);
      if (n <= 4) {
        if (length_field == n - 1) return static_cast<std::uint16_t>(s.entry & 0x7FF);
      } else if (length_field == kLongLengthField && kTokenIndex.pool[s.offset] == n &&
                 std::memcmp(&kTokenIndex.pool[s.offset + 1], text.data(), n) == 0) {
        return static_cast<std::uint16_t>(s.entry & 0x7FF);
      }
    }
    slot = (slot + 1) % kSlotCount;
  }
  return std::nullopt;
}

}  // namespace

// Runtime lookups answer from the one exported copy of the dictionaries, so
// every caller sees the same storage.
std::string_view text_of(std::uint16_t id) noexcept {
  if (id >= 1 && id < kSingleByteCount) return kSingleByteTokens[id];
  if (id >= 256 && id < 256 * (kDictionaryCount + 1)) return kDoubleByteTokens[id / 256 - 1][id % 256];
  return {};
}

std::optional<Token> find(std::string_view text) noexcept {
  const auto id = find_id(text);
  if (!id) return std::nullopt;
  if (*id < 256) return Token{false, 0, static_cast<std::uint8_t>(*id)};
  return Token{true, static_cast<std::uint8_t>(*id / 256 - 1), static_cast<std::uint8_t>(*id % 256)};
}

std::optional<std::string_view> find_static(std::string_view text) noexcept {
  const auto id = find_id(text);
  if (!id) return std::nullopt;
  return text_of(*id);
}

CompactText lookup_token(std::string_view text) {
  if (const auto found = find_static(text)) return CompactText::from_static(*found);
  return CompactText(text);
}

}  // namespace ferrule::ferrobase::binary::token
