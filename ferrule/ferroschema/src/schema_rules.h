// schema_rules.h - the wire rules of one message type, compiled once from its descriptor.
//
// The checked decoder and the ordered encoder read these tables instead of
// walking descriptors on every call. A table is immutable once built; tables
// are built on first use and live as long as the process (like the
// descriptors they come from).
#ifndef FERRULE_FERROSCHEMA_SRC_SCHEMA_RULES_H
#define FERRULE_FERROSCHEMA_SRC_SCHEMA_RULES_H

#include <cstdint>
#include <vector>

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
}  // namespace google::protobuf

namespace ferrule::ferroschema::detail {

/// How a field's values look on the wire.
enum class FieldKind : std::uint8_t {
  varint,       ///< int32/64, uint32/64, sint32/64, bool, and enums kept open (int32)
  closed_enum,  ///< an enum whose unknown numbers are dropped
  fixed64,
  fixed32,
  string,  ///< UTF-8 checked
  bytes,
  message,
  map,  ///< map entries: key 1 and value 2, not a nesting level
};

struct MessageRules;

struct FieldRule {
  const google::protobuf::FieldDescriptor* field = nullptr;
  std::uint32_t number = 0;
  FieldKind kind = FieldKind::varint;
  std::uint8_t wire_type = 0;  ///< wire type of one element
  bool repeated = false;
  bool packed = false;    ///< written as one packed run
  bool required = false;  ///< written even when never set
  bool is_zigzag = false;
  const MessageRules* child = nullptr;  ///< message and map kinds
  /// Known enum numbers 0..63 as a bit mask; larger ones in `enum_values`.
  std::uint64_t enum_mask = 0;
  std::vector<std::int32_t> enum_values;
  /// Charge against the element budget for one list element (0 for scalars).
  std::uint32_t element_charge = 0;

  [[nodiscard]] bool is_known_enum(std::int32_t value) const;
};

struct MessageRules {
  const google::protobuf::Descriptor* descriptor = nullptr;
  /// Field number -> index into `fields`, -1 for numbers the type does not know.
  std::vector<std::int16_t> by_number;
  std::vector<FieldRule> fields;  ///< ascending field number
  /// Position of each field (same index as `fields`) in the wire order: ascending
  /// field number, with a oneof written at the place of its lowest-numbered member.
  std::vector<std::uint16_t> wire_position;
  /// The encoder walks this type itself (its order or its required fields differ
  /// from the generated serializer, here or in a type it can hold).
  bool needs_walk = false;
  bool has_required = false;
  /// Bit i set when fields[i] is required (for the first 64 fields);
  /// `required_beyond_mask` when a later field is required too.
  std::uint64_t required_mask = 0;
  bool required_beyond_mask = false;

  [[nodiscard]] const FieldRule* find(std::uint32_t number) const {
    if (number >= by_number.size()) return nullptr;
    const auto index = by_number[number];
    return index < 0 ? nullptr : &fields[static_cast<std::size_t>(index)];
  }
};

/// The rules of a generated message type (built on first use; thread-safe).
[[nodiscard]] const MessageRules& rules_for(const google::protobuf::Descriptor* descriptor);

}  // namespace ferrule::ferroschema::detail

#endif  // FERRULE_FERROSCHEMA_SRC_SCHEMA_RULES_H
