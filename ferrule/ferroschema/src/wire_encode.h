// wire_encode.h - encoding of any schema message in the protocol's write order.
//
// The protocol writes fields in ascending field number, except that a oneof is
// written at the place of its lowest-numbered member whichever member it holds,
// and required fields are written even when never set (with their default).
// The generated serializer follows neither rule, so types whose bytes would
// differ (and the types that can hold them) are walked here; every other
// sub-tree is handed to the generated serializer as it is.
//
// Every nested length is computed once: the generated size pass caches the
// sizes of the sub-trees it measures, the walk keeps the sizes of the records
// it walks (and the field lists it chose) in pre-order for its write pass, and
// the output is allocated once at its exact size.
#ifndef FERRULE_FERROSCHEMA_SRC_WIRE_ENCODE_H
#define FERRULE_FERROSCHEMA_SRC_WIRE_ENCODE_H

#include <cstddef>
#include <expected>
#include <string>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace ferrule::ferroschema {

/// Why an encoding was refused.
enum class EncodeError {
  /// The encoding would pass 2,147,483,647 bytes, protobuf's size limit.
  too_large,
};

/// The largest encoding protobuf allows.
inline constexpr std::size_t kMaxEncodedSize = 2'147'483'647;

/// The encoding of `message`, or too_large (checked after the size pass,
/// before anything is written).
[[nodiscard]] std::expected<std::string, EncodeError> try_encode_ordered(const google::protobuf::Message& message);

/// The encoding of `message`. A value whose encoding would pass the 2 GiB
/// limit is a programming error (no caller builds one): it stops the process
/// through the panic path instead of writing a truncated encoding.
[[nodiscard]] std::string encode_ordered(const google::protobuf::Message& message);

/// Appends the encoding of `message` to `out`; stops the process like
/// encode_ordered() on a value past the 2 GiB limit.
void encode_ordered_append(const google::protobuf::Message& message, std::string& out);

/// The size `encode_ordered` would produce.
[[nodiscard]] std::size_t encoded_len(const google::protobuf::Message& message);

namespace detail {

/// try_encode_ordered() with the limit `limit` (the entry points use
/// kMaxEncodedSize; tests reach the limit with small values).
[[nodiscard]] std::expected<std::string, EncodeError> try_encode_ordered_within(
    const google::protobuf::Message& message, std::size_t limit);
/// encode_ordered_append() with the limit `limit`.
void encode_ordered_append_within(const google::protobuf::Message& message, std::string& out, std::size_t limit);

}  // namespace detail

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_WIRE_ENCODE_H
