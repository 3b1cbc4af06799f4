// proto_scan.h - a raw protobuf field scanner and a strict decoder front.
//
// The scanner walks the top-level fields of an encoded message (used for
// the reservation trailer of stored records and the exact bytes of archived
// states). strict_check() refuses what the generated parser would quietly
// accept: a known field with the wrong wire type.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DETAIL_PROTO_SCAN_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DETAIL_PROTO_SCAN_H

#include <cstdint>
#include <functional>

#include "ferrule/ferrobase/libsignal/core/bytes.h"

namespace google::protobuf {
class Descriptor;
class MessageLite;
}  // namespace google::protobuf

namespace ferrule::ferrobase::libsignal::protocol::detail {

using core::ByteView;

/// One top-level field: number, wire type, varint value (wire 0), fixed
/// value (wire 1 and 5) or the content (wire 2).
struct RawField {
  std::uint32_t number = 0;
  std::uint8_t wire = 0;
  std::uint64_t value = 0;
  ByteView content;
};

/// Reads a varint; false on end of input or a tenth byte above 1.
[[nodiscard]] bool read_varint(ByteView in, std::size_t& pos, std::uint64_t& out);

/// Calls `on_field` for every top-level field in order; unknown groups are
/// skipped (depth-limited). Returns false when the input is malformed: a
/// bad key, field number 0, wire type 6/7, a length beyond the end.
[[nodiscard]] bool scan_fields(ByteView in, const std::function<bool(const RawField&)>& on_field, int depth = 100);

/// True when every known field (recursively) has its declared wire type and
/// the input is well-formed with nesting below `depth`.
[[nodiscard]] bool strict_check(const google::protobuf::Descriptor* descriptor, ByteView in, int depth = 100);

/// strict_check() then the generated parser.
[[nodiscard]] bool strict_parse(google::protobuf::MessageLite& message, const google::protobuf::Descriptor* descriptor, ByteView in);

/// Appends a varint.
void put_varint(core::Bytes& out, std::uint64_t v);
/// Length of a varint.
[[nodiscard]] std::size_t varint_size(std::uint64_t v) noexcept;

}  // namespace ferrule::ferrobase::libsignal::protocol::detail

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DETAIL_PROTO_SCAN_H
