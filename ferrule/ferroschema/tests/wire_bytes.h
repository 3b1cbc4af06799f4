// wire_bytes.h - hex helpers for the schema tests.
#ifndef FERRULE_FERROSCHEMA_TESTS_WIRE_BYTES_H
#define FERRULE_FERROSCHEMA_TESTS_WIRE_BYTES_H

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ferrule/ferroschema/src/decode_error.h"

namespace ferrule::ferroschema::testing {

/// The error of a failed decode, none for a success: comparing it fails
/// cleanly when a decode that should fail succeeds.
template <typename T>
std::optional<DecodeError> error_of(const std::expected<T, DecodeError>& result) {
  if (result.has_value()) return std::nullopt;
  return result.error();
}

/// The kind of error_of(result).
template <typename T>
std::optional<DecodeErrorKind> error_kind(const std::expected<T, DecodeError>& result) {
  if (result.has_value()) return std::nullopt;
  return result.error().kind;
}

/// Bytes from hex text; spaces are ignored ("0A 01 61").
inline std::string bytes_of(std::string_view hex) {
  std::string out;
  int high = -1;
  for (const char c : hex) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

/// Upper-case hex with a space between bytes.
inline std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4U]);
    out.push_back(kDigits[b & 15U]);
  }
  return out;
}

inline std::span<const std::uint8_t> span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace ferrule::ferroschema::testing

#endif  // FERRULE_FERROSCHEMA_TESTS_WIRE_BYTES_H
