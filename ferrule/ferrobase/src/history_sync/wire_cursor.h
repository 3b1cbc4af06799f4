// wire_cursor.h - reads the fields of one protobuf message from its bytes,
// without copying and without trusting a single length it announces.
//
//   WireCursor cursor(bytes);
//   WireField field;
//   while (cursor.next(field) == WireStep::Field) { ... field.value ... }
//
// Varints are at most 10 bytes (a 10th byte above 1 is overlong). A tag whose
// value needs more than 32 bits, or whose field number is 0, is malformed;
// so is a field that runs past the end of the bytes.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_WIRE_CURSOR_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_WIRE_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ferrule::ferrobase::history_sync {

using ByteView = std::span<const std::uint8_t>;

/// The protobuf wire types; 3 and 4 are the group markers, 6 and 7 do not exist.
inline constexpr std::uint32_t kWireVarint = 0;
inline constexpr std::uint32_t kWireFixed64 = 1;
inline constexpr std::uint32_t kWireLen = 2;
inline constexpr std::uint32_t kWireStartGroup = 3;
inline constexpr std::uint32_t kWireEndGroup = 4;
inline constexpr std::uint32_t kWireFixed32 = 5;

/// A decoded varint and the number of bytes it took.
struct Varint {
  std::uint64_t value = 0;
  std::size_t length = 0;
};

/// The varint at the start of `bytes`; none when it is cut off or overlong.
[[nodiscard]] std::optional<Varint> read_varint(ByteView bytes) noexcept;

/// One field of a message.
struct WireField {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;
  /// The value of a varint field.
  std::uint64_t varint = 0;
  /// The value bytes of a length-delimited or fixed field (a view into the
  /// cursor's bytes).
  ByteView value;
};

/// What WireCursor::next found.
enum class WireStep : std::uint8_t {
  Field,            ///< a field; see the WireField
  End,              ///< the bytes ended cleanly between two fields
  Malformed,        ///< a cut-off or overlong varint, a field past the end, a bad tag
  Group,            ///< a group marker (wire type 3 or 4); the field's wire type says which
  UnknownWireType,  ///< wire type 6 or 7; the field's wire type says which
};

/// Walks the fields of one message in order. Borrows the bytes.
class WireCursor {
 public:
  explicit WireCursor(ByteView bytes) noexcept : bytes_(bytes) {}

  /// Reads the next field into `field`. After anything but Field the cursor
  /// stays where it is and keeps answering the same.
  [[nodiscard]] WireStep next(WireField& field) noexcept;

  /// Bytes read so far.
  [[nodiscard]] std::size_t position() const noexcept { return pos_; }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

/// The bytes as text when they are valid UTF-8; none otherwise.
[[nodiscard]] std::optional<std::string_view> utf8_text(ByteView bytes) noexcept;

/// The bytes as a string_view, with no check.
[[nodiscard]] inline std::string_view as_chars(ByteView bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_WIRE_CURSOR_H
