#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

#include <limits>

#include "ferrule/ferrobase/support/utf8.h"

namespace ferrule::ferrobase::history_sync {

namespace {

constexpr std::size_t kMaxVarintLength = 10;

}  // namespace

std::optional<Varint> read_varint(ByteView bytes) noexcept {
  std::uint64_t value = 0;
  const std::size_t limit = bytes.size() < kMaxVarintLength ? bytes.size() : kMaxVarintLength;
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint8_t byte = bytes[i];
    if (i == kMaxVarintLength - 1 && byte > 1) return std::nullopt;  // overlong
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return Varint{value, i + 1};
  }
  return std::nullopt;
}

WireStep WireCursor::next(WireField& field) noexcept {
  if (pos_ == bytes_.size()) return WireStep::End;
  const ByteView rest = bytes_.subspan(pos_);
  const auto tag = read_varint(rest);
  if (!tag || tag->value > std::numeric_limits<std::uint32_t>::max()) return WireStep::Malformed;
  field.number = static_cast<std::uint32_t>(tag->value >> 3);
  field.wire_type = static_cast<std::uint32_t>(tag->value & 7);
  field.varint = 0;
  field.value = {};
  if (field.number == 0) return WireStep::Malformed;
  const ByteView body = rest.subspan(tag->length);
  std::size_t used = 0;
  switch (field.wire_type) {
    case kWireVarint: {
      const auto value = read_varint(body);
      if (!value) return WireStep::Malformed;
      field.varint = value->value;
      used = value->length;
      break;
    }
    case kWireFixed64:
    case kWireFixed32: {
      const std::size_t width = field.wire_type == kWireFixed64 ? 8 : 4;
      if (body.size() < width) return WireStep::Malformed;
      field.value = body.first(width);
      used = width;
      break;
    }
    case kWireLen: {
      const auto length = read_varint(body);
      if (!length) return WireStep::Malformed;
      const std::size_t room = body.size() - length->length;
      if (length->value > room) return WireStep::Malformed;
      field.value = body.subspan(length->length, static_cast<std::size_t>(length->value));
      used = length->length + static_cast<std::size_t>(length->value);
      break;
    }
    case kWireStartGroup:
    case kWireEndGroup: return WireStep::Group;
    default: return WireStep::UnknownWireType;
  }
  pos_ += tag->length + used;
  return WireStep::Field;
}

std::optional<std::string_view> utf8_text(ByteView bytes) noexcept {
  if (!support::is_valid_utf8(bytes)) return std::nullopt;
  return as_chars(bytes);
}

}  // namespace ferrule::ferrobase::history_sync
