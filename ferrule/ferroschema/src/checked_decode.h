// checked_decode.h - decoding of any schema message with the protocol's checks.
//
// The generated parser accepts things the protocol refuses (a known field with
// the wrong wire type, invalid UTF-8 in proto2 strings, over-long varints) and
// keeps what it must drop (unknown fields, unknown enum numbers). These entry
// points first check the bytes against the type's wire rules, then let the
// generated parser fill the value, then drop anything unknown:
//   - a known field must come with the wire type of its kind;
//   - strings must be UTF-8; enums are closed (unknown numbers are dropped and
//     the field keeps its previous value), except the fields declared int32;
//   - unknown fields are skipped (groups included) and never kept;
//   - nesting is limited to `DecodeLimits::depth` levels below the value, list
//     elements draw on one element-memory budget;
//   - every varint protobuf allows is read: up to ten bytes, keys and lengths
//     also in zero-padded forms longer than their shortest one.
// No exception leaves these entry points: a failed allocation is the error
// `out_of_memory`, except inside the generated parser, which cannot recover
// from one (the value it fills is left unusable): there it ends the process
// through the panic path.
#ifndef FERRULE_FERROSCHEMA_SRC_CHECKED_DECODE_H
#define FERRULE_FERROSCHEMA_SRC_CHECKED_DECODE_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "ferrule/ferroschema/src/decode_error.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace ferrule::ferroschema {

/// Checks `bytes` against the wire rules of `out`'s type without decoding them.
[[nodiscard]] std::expected<void, DecodeError> check_wire(std::span<const std::uint8_t> bytes,
                                                         const google::protobuf::Message& out,
                                                         DecodeLimits limits = {}) noexcept;

/// Clears `out` and decodes `bytes` into it. On an error `out` is cleared again:
/// no partial value is handed out (unless clearing itself runs out of memory:
/// `out` is never to be read after an error).
[[nodiscard]] std::expected<void, DecodeError> decode_checked(std::span<const std::uint8_t> bytes,
                                                             google::protobuf::Message& out,
                                                             DecodeLimits limits = {}) noexcept;

/// Merges `bytes` into `out` as a further occurrence (singular fields replace,
/// lists append, nested messages merge). An input the checks refuse leaves
/// `out` unchanged.
[[nodiscard]] std::expected<void, DecodeError> merge_checked(std::span<const std::uint8_t> bytes,
                                                            google::protobuf::Message& out,
                                                            DecodeLimits limits = {}) noexcept;

/// `decode_checked` over the bytes of a string.
[[nodiscard]] std::expected<void, DecodeError> decode_checked(std::string_view bytes,
                                                             google::protobuf::Message& out,
                                                             DecodeLimits limits = {}) noexcept;

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_CHECKED_DECODE_H
