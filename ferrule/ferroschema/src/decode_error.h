// decode_error.h - the error of every checked protobuf decode, and its limits.
#ifndef FERRULE_FERROSCHEMA_SRC_DECODE_ERROR_H
#define FERRULE_FERROSCHEMA_SRC_DECODE_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrule::ferroschema {

/// Why a decode failed. A decode stops at its first error and hands out no value.
enum class DecodeErrorKind : std::uint8_t {
  unexpected_end,           ///< input ended inside a key or value, or a field ran past its message
  varint_too_long,          ///< the tenth byte of a varint is above 1
  invalid_wire_type,        ///< wire type 6 or 7, or an end-group key where a field was expected
  invalid_field_number,     ///< field number 0, or a key of 2^32 or more
  length_too_large,         ///< a nested message's length is 2^31 or more
  wire_type_mismatch,       ///< a known field came with a wire type its kind does not take
  invalid_utf8,             ///< a string field's bytes are not UTF-8
  depth_exceeded,           ///< a nested message or group entered with no depth left
  invalid_end_group,        ///< an unknown group closed by another field number
  element_budget_exceeded,  ///< the element-memory budget cannot pay for one more element
  out_of_memory,            ///< an allocation failed while decoding (reported, never thrown)
};

/// A failed decode: the kind plus the numbers its message shows.
struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::unexpected_end;
  /// wire_type_mismatch: the field; invalid_end_group: the closing key's field.
  std::uint32_t field_number = 0;
  /// wire_type_mismatch: the wire type the field's kind takes.
  std::uint32_t expected = 0;
  /// wire_type_mismatch and invalid_wire_type: the wire type found.
  std::uint32_t found = 0;

  /// The error text, e.g. "wire type mismatch on field 1: expected 2, got 0".
  [[nodiscard]] std::string message() const;
  /// The variant name the app-state decoder reports ("UnexpectedEof", "WireTypeMismatch", ...);
  /// "Custom" for out_of_memory.
  [[nodiscard]] std::string_view variant_name() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

/// The allowances of one top-level decode.
struct DecodeLimits {
  /// Nesting levels allowed below the top-level value.
  std::uint32_t depth = 100;
  /// Bytes of list-element records all repeated fields of the decode may add together.
  std::uint64_t element_budget = 33'554'432;
};

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_DECODE_ERROR_H
