#include "ferrule/ferroschema/src/decode_error.h"

#include <fmt/format.h>

namespace ferrule::ferroschema {

std::string DecodeError::message() const {
  switch (kind) {
    case DecodeErrorKind::unexpected_end:
      return "unexpected end of buffer";
    case DecodeErrorKind::varint_too_long:
      return "varint exceeded maximum length of 10 bytes";
    case DecodeErrorKind::invalid_wire_type:
      return fmt::format("invalid wire type: {}", found);
    case DecodeErrorKind::invalid_field_number:
      return "invalid field number";
    case DecodeErrorKind::length_too_large:
      return "message length exceeds the 2 GiB protobuf size limit";
    case DecodeErrorKind::wire_type_mismatch:
      return fmt::format("wire type mismatch on field {}: expected {}, got {}", field_number, expected, found);
    case DecodeErrorKind::invalid_utf8:
      return "invalid UTF-8 in string field";
    case DecodeErrorKind::depth_exceeded:
      return "recursion limit exceeded";
    case DecodeErrorKind::invalid_end_group:
      return fmt::format("invalid end-group tag: field number {}", field_number);
    case DecodeErrorKind::element_budget_exceeded:
      return "element memory limit exceeded";
    case DecodeErrorKind::out_of_memory:
      return "out of memory";
  }
  return "unknown decode error";
}

std::string_view DecodeError::variant_name() const {
  switch (kind) {
    case DecodeErrorKind::unexpected_end: return "UnexpectedEof";
    case DecodeErrorKind::varint_too_long: return "VarintTooLong";
    case DecodeErrorKind::invalid_wire_type: return "InvalidWireType";
    case DecodeErrorKind::invalid_field_number: return "InvalidFieldNumber";
    case DecodeErrorKind::length_too_large: return "MessageTooLarge";
    case DecodeErrorKind::wire_type_mismatch: return "WireTypeMismatch";
    case DecodeErrorKind::invalid_utf8: return "InvalidUtf8";
    case DecodeErrorKind::depth_exceeded: return "RecursionLimitExceeded";
    case DecodeErrorKind::invalid_end_group: return "InvalidEndGroup";
    case DecodeErrorKind::element_budget_exceeded: return "ElementMemoryLimitExceeded";
    case DecodeErrorKind::out_of_memory: return "Custom";
  }
  return "Custom";
}

}  // namespace ferrule::ferroschema
