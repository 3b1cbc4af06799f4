// wire_encode.h - encoding of any schema message in the protocol's write order.
//
// The protocol writes fields in ascending field number, except that a oneof is
// written at the place of its lowest-numbered member whichever member it holds,
// and required fields are written even when never set (with their default).
// The generated serializer follows neither rule, so types whose bytes would
// differ (and the types that can hold them) are walked here; every other
// sub-tree is handed to the generated serializer as it is.
//
// Like the protocol's own writer this is two passes: a size pass fills a cache
// of nested lengths in pre-order, the write pass reads them back, and the output
// is allocated once at its exact size.
#ifndef FERRULE_FERROSCHEMA_SRC_WIRE_ENCODE_H
#define FERRULE_FERROSCHEMA_SRC_WIRE_ENCODE_H

#include <cstddef>
#include <string>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace ferroschema {

/// The encoding of `message`. Cannot fail; a value whose encoding would pass
/// 2,147,483,647 bytes is outside the format (callers never build one).
[[nodiscard]] std::string encode_ordered(const google::protobuf::Message& message);

/// Appends the encoding of `message` to `out`.
void encode_ordered_append(const google::protobuf::Message& message, std::string& out);

/// The size `encode_ordered` would produce.
[[nodiscard]] std::size_t encoded_len(const google::protobuf::Message& message);

}  // namespace ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_WIRE_ENCODE_H
