#include "ferrule/src/message/reporting/field_selection.h"

#include <algorithm>
#include <array>

namespace ferrule::message::reporting {

namespace {

using Kind = FieldRule::Kind;

constexpr FieldRule whole(std::uint32_t number) {
  return FieldRule{number, Kind::Whole, nullptr, 0};
}
constexpr FieldRule wrapped(std::uint32_t number) {
  return FieldRule{number, Kind::Wrapped, nullptr, 0};
}
template <std::size_t N>
constexpr FieldRule nested(std::uint32_t number, const std::array<FieldRule, N>& table) {
  return FieldRule{number, Kind::Table, table.data(), N};
}

// ContextInfo: forwarding_score, is_forwarded.
constexpr std::array<FieldRule, 2> kContext = {whole(21), whole(22)};
// PollCreationMessage.Option: option_name, option_hash.
constexpr std::array<FieldRule, 2> kOption = {whole(1), whole(2)};
// A wrapper whose field 1 is a whole Message.
constexpr std::array<FieldRule, 1> kWrapper = {wrapped(1)};

constexpr std::array<FieldRule, 6> kImage = {whole(2), whole(3), whole(8), whole(11), nested(17, kContext),
                                             whole(25)};
constexpr std::array<FieldRule, 3> kContact = {whole(1), whole(16), nested(17, kContext)};
constexpr std::array<FieldRule, 5> kLocation = {whole(3), whole(4), whole(5), whole(16),
                                                nested(17, kContext)};
constexpr std::array<FieldRule, 3> kExtendedText = {whole(1), nested(17, kContext), whole(30)};
constexpr std::array<FieldRule, 5> kDocument = {whole(2), whole(7), whole(10), nested(17, kContext),
                                                whole(20)};
constexpr std::array<FieldRule, 5> kAudio = {whole(2), whole(7), whole(9), nested(17, kContext), whole(21)};
constexpr std::array<FieldRule, 6> kVideo = {whole(2), whole(6), whole(7), whole(13), nested(17, kContext),
                                             whole(20)};
constexpr std::array<FieldRule, 4> kProtocol = {whole(1), whole(2), wrapped(14), whole(15)};
constexpr std::array<FieldRule, 3> kLiveLocation = {whole(6), whole(16), nested(17, kContext)};
constexpr std::array<FieldRule, 5> kSticker = {whole(4), whole(5), whole(8), whole(13), nested(17, kContext)};
constexpr std::array<FieldRule, 6> kGroupInvite = {whole(1), whole(2), whole(4),
                                                   whole(5), whole(6), nested(7, kContext)};
constexpr std::array<FieldRule, 4> kPoll = {whole(2), nested(3, kOption), nested(5, kContext),
                                            nested(8, kOption)};
// PollResultSnapshotMessage.PollVote: option_name only.
constexpr std::array<FieldRule, 1> kPollVote = {whole(1)};
constexpr std::array<FieldRule, 3> kPollResultSnapshot = {whole(1), nested(2, kPollVote),
                                                          nested(3, kContext)};

constexpr std::array<FieldRule, 27> kTopLevel = {
    whole(1),                         // conversation
    nested(3, kImage),                // image_message
    nested(4, kContact),              // contact_message
    nested(5, kLocation),             // location_message
    nested(6, kExtendedText),         // extended_text_message
    nested(7, kDocument),             // document_message
    nested(8, kAudio),                // audio_message
    nested(9, kVideo),                // video_message
    nested(12, kProtocol),            // protocol_message
    nested(18, kLiveLocation),        // live_location_message
    nested(26, kSticker),             // sticker_message
    nested(28, kGroupInvite),         // group_invite_message
    nested(37, kWrapper),             // view_once_message
    nested(49, kPoll),                // poll_creation_message
    nested(53, kWrapper),             // document_with_caption_message
    nested(55, kWrapper),             // view_once_message_v2
    nested(58, kWrapper),             // edited_message
    nested(59, kWrapper),             // view_once_message_v2_extension
    nested(60, kPoll),                // poll_creation_message_v2
    nested(64, kPoll),                // poll_creation_message_v3
    nested(66, kVideo),               // ptv_message
    nested(74, kWrapper),             // lottie_sticker_message
    nested(87, kWrapper),             // status_mention_message
    nested(88, kPollResultSnapshot),  // poll_result_snapshot_message
    nested(92, kWrapper),             // group_status_mention_message
    nested(93, kWrapper),             // poll_creation_message_v4
    nested(94, kWrapper),             // a wrapper the schema does not name
};

/// Reads a varint of at most 10 bytes (the tenth without a continuation
/// bit); none when it is cut off or overlong.
std::optional<std::uint64_t> fs_read_varint(ByteView in, std::size_t& pos) noexcept {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= in.size()) return std::nullopt;
    const std::uint8_t b = in[pos++];
    if (i == 9 && (b & 0x80) != 0) return std::nullopt;
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

void fs_write_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

const FieldRule* fs_find(FieldTable table, std::uint64_t number) noexcept {
  for (const auto& rule : table) {
    if (rule.number == number) return &rule;
  }
  return nullptr;
}

/// The walk; false when the encoding is malformed. `pieces` holds the
/// selection in input order.
bool fs_walk(ByteView in, FieldTable table, std::vector<SelectedPiece>& pieces) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t field_start = pos;
    const auto key = fs_read_varint(in, pos);
    if (!key) return false;
    const std::uint64_t number = *key >> 3;
    const auto wire_type = static_cast<std::uint32_t>(*key & 7);
    std::size_t value_start = pos;
    std::size_t value_len = 0;
    switch (wire_type) {
      case 0:
        if (!fs_read_varint(in, pos)) return false;
        break;
      case 1:
      case 5: {
        const std::size_t width = wire_type == 1 ? 8 : 4;
        if (in.size() - pos < width) return false;
        pos += width;
        break;
      }
      case 2: {
        const auto len = fs_read_varint(in, pos);
        if (!len) return false;
        if (*len > in.size() - pos) return false;
        value_start = pos;
        value_len = static_cast<std::size_t>(*len);
        pos += value_len;
        break;
      }
      default:  // groups (3, 4) and the wire types that do not exist
        return false;
    }
    const FieldRule* rule = fs_find(table, number);
    if (rule == nullptr) continue;
    const auto field_number = static_cast<std::uint32_t>(number);
    if (wire_type != 2 || rule->kind == Kind::Whole) {
      pieces.push_back(SelectedPiece{field_number, in.subspan(field_start, pos - field_start), {}});
      continue;
    }
    const FieldTable inner_table =
        rule->kind == Kind::Wrapped ? top_level_table() : FieldTable(rule->table, rule->table_size);
    auto inner = select_nested(in.subspan(value_start, value_len), inner_table);
    if (!inner || inner->empty()) continue;
    SelectedPiece piece{field_number, {}, {}};
    piece.owned.reserve(inner->size() + 10);
    fs_write_varint(piece.owned, *key);
    fs_write_varint(piece.owned, inner->size());
    piece.owned.insert(piece.owned.end(), inner->begin(), inner->end());
    pieces.push_back(std::move(piece));
  }
  return true;
}

}  // namespace

FieldTable top_level_table() noexcept {
  return kTopLevel;
}

std::optional<std::vector<SelectedPiece>> select(ByteView encoded, FieldTable table) {
  std::vector<SelectedPiece> pieces;
  pieces.reserve(4);
  if (!fs_walk(encoded, table, pieces) || pieces.empty()) return std::nullopt;
  std::stable_sort(pieces.begin(), pieces.end(), [](const SelectedPiece& a, const SelectedPiece& b) {
    return a.field_number < b.field_number;
  });
  return pieces;
}

std::optional<Bytes> select_nested(ByteView encoded, FieldTable table) {
  auto pieces = select(encoded, table);
  if (!pieces) return std::nullopt;
  Bytes out;
  std::size_t total = 0;
  for (const auto& piece : *pieces) total += piece.bytes().size();
  out.reserve(total);
  for (const auto& piece : *pieces) {
    const ByteView bytes = piece.bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace ferrule::message::reporting
