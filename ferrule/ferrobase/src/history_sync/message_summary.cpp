#include "ferrule/ferrobase/src/history_sync/message_summary.h"

#include <array>
#include <optional>

#include "ferrule/ferrobase/src/history_sync/detail/scan_log.h"

namespace ferrule::ferrobase::history_sync {

namespace {

using Kind = MessageSummary::Kind;

// How reading a message (or a field of it) went.
enum class Read : std::uint8_t { Ok, Malformed, NeedsFullDecode };

// The wrappers, in the order the innermost content is looked for: the
// message field and the field of the inner message in the wrapper.
struct Wrapper {
  std::uint32_t field;
  std::uint32_t inner_field;
};
constexpr std::array<Wrapper, 6> kWrappers{{
    {31, 2},  // device-sent
    {40, 1},  // ephemeral
    {37, 1},  // view-once
    {55, 1},  // view-once, second version
    {53, 1},  // document with caption
    {58, 1},  // edited
}};

// Contents whose context info can mark the message forwarded: the message
// field and the field of the context info inside the content.
struct ForwardableContent {
  std::uint32_t field;
  std::uint32_t context_field;
};
constexpr std::array<ForwardableContent, 27> kForwardableContents{{
    {3, 17},  {4, 17},  {5, 17},  {6, 17},  {7, 17},  {8, 17},  {9, 17},  {13, 17}, {18, 17},
    {25, 3},  {26, 17}, {28, 7},  {29, 3},  {30, 17}, {36, 8},  {38, 17}, {39, 4},  {42, 8},
    {43, 3},  {45, 15}, {48, 15}, {49, 5},  {60, 5},  {64, 5},  {75, 1},  {78, 6},  {86, 11},
}};

constexpr std::uint32_t kMessageContextInfo = 35;
constexpr std::uint32_t kContextSecret = 3;
constexpr std::uint32_t kContextBotMetadata = 7;
constexpr std::uint32_t kIsForwardedField = 22;

bool is_poll_or_event_field(std::uint32_t field) { return field == 49 || field == 60 || field == 64 || field == 75; }

// What one level of a message says.
struct ContentFacts {
  std::array<std::optional<ByteView>, kWrappers.size()> wrappers;
  std::uint32_t forwarded_mask = 0;  // one bit per forwardable content
  std::optional<ByteView> secret;    // of this level's context info
  bool bot_metadata = false;
  bool poll_or_event = false;
};

// Maps a cursor step that is not a field to the reading outcome (End is Ok).
Read step_outcome(WireStep step, const WireField& field) {
  switch (step) {
    case WireStep::Field:
    case WireStep::End: return Read::Ok;
    case WireStep::Group: return Read::NeedsFullDecode;
    case WireStep::UnknownWireType: detail::warn_unknown_wire_type(field.wire_type); return Read::Malformed;
    case WireStep::Malformed: return Read::Malformed;
  }
  return Read::Malformed;
}

// Calls `on_field` for each field of `bytes`; stops at the first outcome
// that is not Ok (from the cursor or from `on_field`).
template <class OnField>
Read for_each_field(ByteView bytes, OnField on_field) {
  WireCursor cursor(bytes);
  WireField field;
  while (true) {
    const WireStep step = cursor.next(field);
    if (step != WireStep::Field) return step_outcome(step, field);
    if (const Read read = on_field(field); read != Read::Ok) return read;
  }
}

// Applies the "is forwarded" values of one content's context infos to bit
// `bit` of `mask`, in order, so the last one counts.
Read read_forwarded(ByteView content, std::uint32_t context_field, std::uint32_t bit, std::uint32_t& mask) {
  return for_each_field(content, [&](const WireField& field) {
    if (field.number != context_field || field.wire_type != kWireLen) return Read::Ok;
    return for_each_field(field.value, [&](const WireField& inner) {
      if (inner.number != kIsForwardedField || inner.wire_type != kWireVarint) return Read::Ok;
      if (inner.varint != 0) {
        mask |= 1U << bit;
      } else {
        mask &= ~(1U << bit);
      }
      return Read::Ok;
    });
  });
}

Read read_message_context_info(ByteView bytes, ContentFacts& facts) {
  return for_each_field(bytes, [&](const WireField& field) {
    if (field.wire_type != kWireLen) return Read::Ok;
    if (field.number == kContextSecret) facts.secret = field.value;
    if (field.number == kContextBotMetadata) facts.bot_metadata = true;
    return Read::Ok;
  });
}

// Reads one level of a message.
Read scan_message_content(ByteView message, ContentFacts& facts) {
  return for_each_field(message, [&](const WireField& field) {
    if (field.wire_type != kWireLen) return Read::Ok;
    if (field.number == kMessageContextInfo) return read_message_context_info(field.value, facts);
    if (is_poll_or_event_field(field.number)) facts.poll_or_event = true;
    for (std::size_t i = 0; i < kWrappers.size(); ++i) {
      if (kWrappers[i].field != field.number) continue;
      if (facts.wrappers[i]) return Read::NeedsFullDecode;  // merged wrappers: the decoder's business
      facts.wrappers[i] = field.value;
      return Read::Ok;
    }
    for (std::size_t i = 0; i < kForwardableContents.size(); ++i) {
      if (kForwardableContents[i].field != field.number) continue;
      return read_forwarded(field.value, kForwardableContents[i].context_field, static_cast<std::uint32_t>(i),
                            facts.forwarded_mask);
    }
    return Read::Ok;
  });
}

// The inner message of a wrapper payload, none when it has none.
Read inner_message(ByteView wrapper, std::uint32_t inner_field, std::optional<ByteView>& inner) {
  inner.reset();
  return for_each_field(wrapper, [&](const WireField& field) {
    if (field.number != inner_field || field.wire_type != kWireLen) return Read::Ok;
    if (inner) return Read::NeedsFullDecode;
    inner = field.value;
    return Read::Ok;
  });
}

// Follows the wrappers from `facts` (the top level) to the innermost level.
Read unwrap_and_scan(ContentFacts& facts) {
  for (int depth = 0;; ++depth) {
    std::optional<ByteView> inner;
    for (std::size_t i = 0; i < kWrappers.size() && !inner; ++i) {
      if (!facts.wrappers[i]) continue;
      if (const Read read = inner_message(*facts.wrappers[i], kWrappers[i].inner_field, inner); read != Read::Ok) {
        return read;
      }
    }
    if (!inner) return Read::Ok;
    if (depth + 1 >= kMaxWrapperDepth) return Read::NeedsFullDecode;
    facts = ContentFacts{};
    if (const Read read = scan_message_content(*inner, facts); read != Read::Ok) return read;
  }
}

// The fields of a message key, merged over several keys in order.
struct KeyFields {
  bool from_me = false;
  std::optional<std::string_view> id;
  std::optional<std::string_view> participant;
};

Read scan_message_key(ByteView key, KeyFields& out) {
  return for_each_field(key, [&](const WireField& field) {
    if (field.number == 2 && field.wire_type == kWireVarint) out.from_me = field.varint != 0;
    if ((field.number == 3 || field.number == 4) && field.wire_type == kWireLen) {
      const auto text = utf8_text(field.value);
      if (!text) return Read::Malformed;
      (field.number == 3 ? out.id : out.participant) = *text;
    }
    return Read::Ok;
  });
}

// The fields of the stored message record, merged over several parts.
struct RecordFields {
  std::optional<ByteView> key;  // the last key, not yet merged into `keys`
  KeyFields keys;
  std::optional<ByteView> message;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::string_view> participant;
  std::optional<ByteView> secret;
};

Read scan_record_part(ByteView part, RecordFields& out) {
  return for_each_field(part, [&](const WireField& field) {
    const bool is_varint = field.wire_type == kWireVarint;
    const bool is_len = field.wire_type == kWireLen;
    switch (field.number) {
      case 1:
        if (!is_len) return Read::Malformed;
        if (out.key) {
          if (const Read read = scan_message_key(*out.key, out.keys); read != Read::Ok) return read;
        }
        out.key = field.value;
        return Read::Ok;
      case 2:
        if (!is_len) return Read::Malformed;
        if (out.message) return Read::NeedsFullDecode;
        out.message = field.value;
        return Read::Ok;
      case 3:
        if (!is_varint) return Read::Malformed;
        out.timestamp = field.varint;
        return Read::Ok;
      case 5: {
        if (!is_len) return Read::Malformed;
        const auto text = utf8_text(field.value);
        if (!text) return Read::Malformed;
        out.participant = *text;
        return Read::Ok;
      }
      case 49:
        if (!is_len) return Read::Malformed;
        out.secret = field.value;
        return Read::Ok;
      default: return Read::Ok;
    }
  });
}

MessageSummary verdict(Read read) {
  return MessageSummary{read == Read::NeedsFullDecode ? Kind::NeedsFullDecode : Kind::Skip, {}};
}

}  // namespace

MessageSummary summarize_message(ByteView history_message) {
  RecordFields record;
  const Read walked = for_each_field(history_message, [&](const WireField& field) {
    if (field.number != 1 || field.wire_type != kWireLen) return Read::Ok;
    return scan_record_part(field.value, record);
  });
  if (walked != Read::Ok) return verdict(walked);

  ContentFacts top;
  if (record.message) {
    if (const Read read = scan_message_content(*record.message, top); read != Read::Ok) return verdict(read);
  }
  const std::optional<ByteView> secret = record.secret ? record.secret : top.secret;
  if (!secret) return verdict(Read::Malformed);
  if (record.key) {
    if (const Read read = scan_message_key(*record.key, record.keys); read != Read::Ok) return verdict(read);
  }
  if (!record.keys.id) return verdict(Read::Malformed);

  ContentFacts innermost = top;
  if (record.message) {
    if (const Read read = unwrap_and_scan(innermost); read != Read::Ok) return verdict(read);
  }
  if (innermost.forwarded_mask != 0) return verdict(Read::Malformed);

  MessageSummary summary{Kind::Found, {}};
  HistoryMessageInfo& info = summary.info;
  if (record.timestamp) info.timestamp = static_cast<std::int64_t>(*record.timestamp);
  info.message_id = *record.keys.id;
  info.message_secret = *secret;
  info.key_participant = record.keys.participant;
  info.participant = record.participant;
  info.from_me = record.keys.from_me;
  info.message_class = innermost.poll_or_event ? MessageClass::PollOrEvent : MessageClass::Text;
  info.bot_flag = top.bot_metadata || innermost.bot_metadata;
  return summary;
}

}  // namespace ferrule::ferrobase::history_sync
