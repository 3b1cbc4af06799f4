// field_selection.h - picks fields out of a protobuf encoding by field
// number, byte for byte, without decoding it.
//
//   auto pieces = select(encoded, top_level_table());   // none: nothing selected, or malformed
//   auto bytes = select_nested(encoded, top_level_table());
//
// A table says, per field number, how a field is covered: whole (its key,
// length and value copied as they are in the encoding), through a sub-table
// (a nested message whose own fields are selected), or wrapped (a nested
// top-level Message, selected with the top-level table again). A nested
// field is re-emitted as a minimal key, a minimal length and the inner
// selection; a nested field whose inner selection is empty or malformed is
// left out. The pieces come out stably sorted by field number.
//
// An encoding that does not read (a key or varint that is cut off or
// overlong, a group or an unknown wire type, a value that runs past the end)
// selects nothing: the caller makes no token from a malformed message.
#ifndef FERRULE_SRC_MESSAGE_REPORTING_FIELD_SELECTION_H
#define FERRULE_SRC_MESSAGE_REPORTING_FIELD_SELECTION_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ferrule::message::reporting {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct FieldRule;
/// A table of rules, looked up by field number.
using FieldTable = std::span<const FieldRule>;

/// How one field number is covered.
struct FieldRule {
  enum class Kind : std::uint8_t {
    Whole,    ///< copied as it is in the encoding
    Table,    ///< a nested message selected with `table`
    Wrapped,  ///< a nested top-level Message, selected with the top-level table
  };
  std::uint32_t number = 0;
  Kind kind = Kind::Whole;
  const FieldRule* table = nullptr;  ///< for Kind::Table
  std::size_t table_size = 0;
};

/// One selected piece: a range borrowed from the input (fields copied whole)
/// or bytes built for a nested field.
struct SelectedPiece {
  std::uint32_t field_number = 0;
  ByteView borrowed;
  Bytes owned;
  [[nodiscard]] ByteView bytes() const noexcept { return owned.empty() ? borrowed : ByteView(owned); }
};

/// The selection table of a top-level Message (27 entries).
[[nodiscard]] FieldTable top_level_table() noexcept;

/// The pieces of `encoded` that `table` selects, sorted by field number;
/// none when nothing is selected or the encoding is malformed.
[[nodiscard]] std::optional<std::vector<SelectedPiece>> select(ByteView encoded, FieldTable table);
/// The pieces of select() concatenated.
[[nodiscard]] std::optional<Bytes> select_nested(ByteView encoded, FieldTable table);

}  // namespace ferrule::message::reporting

#endif  // FERRULE_SRC_MESSAGE_REPORTING_FIELD_SELECTION_H
