// wire_bytes.h - helpers for writing node payloads by hand in tests.
#ifndef FERRULE_FERROBASE_BINARY_TESTS_WIRE_BYTES_H
#define FERRULE_FERROBASE_BINARY_TESTS_WIRE_BYTES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/binary/src/token.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"

namespace ferrule::ferrobase::binary::testing {

/// Appends bytes and items to a payload.
class Wire {
 public:
  Wire() = default;
  Wire(std::initializer_list<std::uint8_t> bytes) : bytes_(bytes) {}

  Wire& b(std::initializer_list<std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  Wire& byte(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  /// A single-byte token by its text.
  Wire& tok(std::string_view text) {
    const auto found = token::find(text);
    if (!found) {
      std::fprintf(stderr, "test helper: '%.*s' is not a token\n", static_cast<int>(text.size()), text.data());
      std::abort();
    }
    if (found->is_double_byte) bytes_.push_back(static_cast<std::uint8_t>(wire::kDictionary0 + found->dictionary));
    bytes_.push_back(found->index);
    return *this;
  }
  /// BINARY_8 raw text.
  Wire& raw(std::string_view text) {
    bytes_.push_back(wire::kBinary8);
    bytes_.push_back(static_cast<std::uint8_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  Wire& list(std::size_t size) {
    if (size < 256) return b({wire::kList8, static_cast<std::uint8_t>(size)});
    return b({wire::kList16, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)});
  }
  /// Bytes taken as they are.
  Wire& span(ByteView bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Wire& append(const Wire& other) {
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
  }

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] ByteView view() const { return bytes_; }
  /// The payload as a frame with format byte 0x00 in front.
  [[nodiscard]] SharedBytes frame(std::uint8_t format = 0x00) const {
    Bytes out{format};
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return SharedBytes(std::move(out));
  }

 private:
  Bytes bytes_;
};

/// A stream step that returned a node.
template <typename T>
bool got(const BinaryResult<std::optional<T>>& result) {
  return result.has_value() && result->has_value();
}
/// A stream step that returned none (no error).
template <typename T>
bool ended(const BinaryResult<std::optional<T>>& result) {
  return result.has_value() && !result->has_value();
}

}  // namespace ferrule::ferrobase::binary::testing

#endif  // FERRULE_FERROBASE_BINARY_TESTS_WIRE_BYTES_H
