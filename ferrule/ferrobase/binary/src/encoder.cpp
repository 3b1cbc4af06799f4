#include "ferrule/ferrobase/binary/src/encoder.h"

#include <algorithm>
#include <cassert>

#include "ferrule/ferrobase/binary/src/token.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::binary::encoder {
namespace {

constexpr std::size_t kRawThreshold = 128;

bool is_nibble_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool is_hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::uint8_t nibble_of(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c == '-') return 10;
  if (c == '.') return 11;
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

// A decimal number from 0 to 255 with an optional leading '+'.
[[nodiscard]] std::optional<std::uint8_t> parse_small(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

bool has_ad_domain(JidServer server) {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

std::uint8_t ad_domain_type(JidServer server) {
  switch (server) {
    case JidServer::Lid: return 0x01;
    case JidServer::Hosted: return 0x80;
    case JidServer::HostedLid: return 0x81;
    default: return 0x00;
  }
}

void put(NodeWriter& writer, std::uint8_t b) { writer.out().push_back(b); }

void put_u16(NodeWriter& writer, std::uint16_t v) {
  put(writer, static_cast<std::uint8_t>(v >> 8));
  put(writer, static_cast<std::uint8_t>(v & 0xFF));
}

void write_raw(NodeWriter& writer, ByteView bytes) {
  const std::size_t len = bytes.size();
  if (len < 256) {
    put(writer, wire::kBinary8);
    put(writer, static_cast<std::uint8_t>(len));
  } else if (len < 0x100000) {
    put(writer, wire::kBinary20);
    put(writer, static_cast<std::uint8_t>(len >> 16));
    put(writer, static_cast<std::uint8_t>((len >> 8) & 0xFF));
    put(writer, static_cast<std::uint8_t>(len & 0xFF));
  } else {
    put(writer, wire::kBinary32);
    put(writer, static_cast<std::uint8_t>(len >> 24));
    put(writer, static_cast<std::uint8_t>((len >> 16) & 0xFF));
    put(writer, static_cast<std::uint8_t>((len >> 8) & 0xFF));
    put(writer, static_cast<std::uint8_t>(len & 0xFF));
  }
  write_bytes(writer, bytes);
}

ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] BinaryResult<void> write_string_rule(NodeWriter& writer, std::string_view text) {
  if (const auto plan = writer.next_plan()) return write_string(writer, text, *plan);
  if (text.size() >= kRawThreshold) {
    write_raw(writer, bytes_of(text));
    return {};
  }
  return write_string(writer, text, plan_string(text));
}

bool is_jid_plan(const StringPlan& plan) {
  return plan.kind == StringPlan::Kind::JidPairFromText || plan.kind == StringPlan::Kind::AdJidFromText;
}

// The string rule for the user and server parts of a JID. The decoder reads
// these parts as plain strings and refuses a JID nested inside another, so a
// part is never written as a JID, whatever it looks like ("1@lid" as the user
// of a received address goes out as raw text). A supplied plan that would
// nest one does not fit the text.
[[nodiscard]] BinaryResult<void> write_jid_part(NodeWriter& writer, std::string_view text) {
  if (const auto plan = writer.next_plan()) {
    if (is_jid_plan(*plan)) return std::unexpected(BinaryError::plan_mismatch());
    return write_string(writer, text, *plan);
  }
  if (text.size() >= kRawThreshold) {
    write_raw(writer, bytes_of(text));
    return {};
  }
  return write_string(writer, text, plan_plain_string(text));
}

[[nodiscard]] BinaryResult<void> write_jid_value(NodeWriter& writer, const Jid& jid) {
  if (jid.server == JidServer::Interop && jid.integrator != 0) {
    put(writer, wire::kInteropJid);
    ORVO_TRY_VOID(write_jid_part(writer, jid.user.view()));
    put_u16(writer, jid.device);
    put_u16(writer, jid.integrator);
    return write_jid_part(writer, jid::server_text(JidServer::Interop));
  }
  if (jid.device != 0 && has_ad_domain(jid.server)) {
    if (jid.device > 255) {
      return std::unexpected(BinaryError::attr_parse("AD_JID device id out of range: " + std::to_string(jid.device)));
    }
    put(writer, wire::kAdJid);
    put(writer, ad_domain_type(jid.server));
    put(writer, static_cast<std::uint8_t>(jid.device));
    return write_jid_part(writer, jid.user.view());
  }
  put(writer, wire::kJidPair);
  if (jid.user.empty()) {
    put(writer, wire::kListEmpty);
  } else {
    ORVO_TRY_VOID(write_jid_part(writer, jid.user.view()));
  }
  return write_jid_part(writer, jid::server_text(jid.server));
}

std::size_t length_header(std::size_t n) {
  if (n < 256) return 2;
  if (n < 0x100000) return 4;
  return 5;
}

}  // namespace

// [SECTION] planning

std::optional<StringPlan> split_jid_text(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view user = text.substr(0, at);
  const std::string_view server_text = text.substr(at + 1);
  const std::size_t server_offset = at + 1;

  std::optional<std::uint8_t> device;
  if (const auto colon = user.find(':'); colon != std::string_view::npos) {
    device = parse_small(user.substr(colon + 1));
    if (device) user = user.substr(0, colon);
  }
  if (const auto underscore = user.find('_'); underscore != std::string_view::npos) {
    if (parse_small(user.substr(underscore + 1))) user = user.substr(0, underscore);
  }
  const auto server = jid::parse_server(server_text);
  // A text on a server with no code is sent as it is: written as a JID pair
  // it could not be read back.
  if (!server) return std::nullopt;
  if (*server == JidServer::Pn || *server == JidServer::Hosted || *server == JidServer::HostedLid) {
    if (const auto dot = user.rfind('.'); dot != std::string_view::npos) {
      if (parse_small(user.substr(dot + 1))) user = user.substr(0, dot);
    }
  }
  if (user.size() > 255 || server_offset > 255) return std::nullopt;

  StringPlan plan;
  plan.dictionary_or_server = static_cast<std::uint8_t>(*server);
  plan.user_length = static_cast<std::uint8_t>(user.size());
  plan.server_offset = static_cast<std::uint8_t>(server_offset);
  if (device && has_ad_domain(*server)) {
    plan.kind = StringPlan::Kind::AdJidFromText;
    plan.index = *device;
  } else {
    plan.kind = StringPlan::Kind::JidPairFromText;
  }
  return plan;
}

namespace {

// The planning rule up to the JID step; shared by both planners so that the
// common case stays one call.
[[gnu::always_inline]] inline StringPlan plan_without_jid(std::string_view text) {
  StringPlan plan;
  if (text.empty()) {
    plan.kind = StringPlan::Kind::Empty;
    return plan;
  }
  if (text.size() <= token::kMaxTokenLength) {
    if (const auto found = token::find(text)) {
      plan.kind = found->is_double_byte ? StringPlan::Kind::DoubleByteToken : StringPlan::Kind::SingleByteToken;
      plan.index = found->index;
      plan.dictionary_or_server = found->dictionary;
      return plan;
    }
  }
  if (std::ranges::all_of(text, is_nibble_char)) {
    plan.kind = StringPlan::Kind::NibblePacked;
    return plan;
  }
  if (std::ranges::all_of(text, is_hex_char)) {
    plan.kind = StringPlan::Kind::HexPacked;
    return plan;
  }
  return plan;  // raw
}

}  // namespace

StringPlan plan_plain_string(std::string_view text) { return plan_without_jid(text); }

StringPlan plan_string(std::string_view text) {
  const StringPlan plain = plan_without_jid(text);
  if (plain.kind != StringPlan::Kind::Raw || text.size() > token::kMaxTokenLength) return plain;
  if (const auto jid_plan = split_jid_text(text)) return *jid_plan;
  return plain;
}

// [SECTION] writing

void write_bytes(NodeWriter& writer, ByteView bytes) { writer.out().insert(writer.out().end(), bytes.begin(), bytes.end()); }

void write_packed(NodeWriter& writer, std::string_view text, std::uint8_t format) {
  assert(text.size() <= 127 && "String too long to be packed");
  put(writer, format);
  const std::size_t pairs = (text.size() + 1) / 2;
  put(writer, static_cast<std::uint8_t>((text.size() % 2 == 1 ? 0x80 : 0x00) + pairs));
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint8_t high = nibble_of(text[2 * i]);
    const std::uint8_t low = 2 * i + 1 < text.size() ? nibble_of(text[2 * i + 1]) : 15;
    put(writer, static_cast<std::uint8_t>((high << 4) | low));
  }
}

BinaryResult<void> write_string(NodeWriter& writer, std::string_view text, const StringPlan& plan) {
  const auto mismatch = [] { return std::unexpected(BinaryError::plan_mismatch()); };
  switch (plan.kind) {
    case StringPlan::Kind::Empty:
      if (!text.empty()) return mismatch();
      put(writer, wire::kBinary8);
      put(writer, 0);
      return {};
    case StringPlan::Kind::SingleByteToken:
      if (plan.index == 0 || plan.index >= token::kSingleByteCount || token::kSingleByteTokens[plan.index] != text) {
        return mismatch();
      }
      put(writer, plan.index);
      return {};
    case StringPlan::Kind::DoubleByteToken:
      if (plan.dictionary_or_server >= token::kDictionaryCount ||
          token::kDoubleByteTokens[plan.dictionary_or_server][plan.index] != text) {
        return mismatch();
      }
      put(writer, static_cast<std::uint8_t>(wire::kDictionary0 + plan.dictionary_or_server));
      put(writer, plan.index);
      return {};
    case StringPlan::Kind::NibblePacked:
      if (text.size() > 127 || !std::ranges::all_of(text, is_nibble_char)) return mismatch();
      write_packed(writer, text, wire::kNibble8);
      return {};
    case StringPlan::Kind::HexPacked:
      if (text.size() > 127 || !std::ranges::all_of(text, is_hex_char)) return mismatch();
      write_packed(writer, text, wire::kHex8);
      return {};
    case StringPlan::Kind::Raw: write_raw(writer, bytes_of(text)); return {};
    case StringPlan::Kind::AdJidFromText:
    case StringPlan::Kind::JidPairFromText: break;
  }
  const auto server = jid::server_from_code(plan.dictionary_or_server);
  if (!server || plan.user_length > text.size() || plan.server_offset > text.size() ||
      plan.server_offset <= plan.user_length) {
    return mismatch();
  }
  const auto user = text.substr(0, plan.user_length);
  if (plan.kind == StringPlan::Kind::AdJidFromText) {
    if (!has_ad_domain(*server)) return mismatch();
    put(writer, wire::kAdJid);
    put(writer, ad_domain_type(*server));
    put(writer, plan.index);
    return write_jid_part(writer, user);
  }
  put(writer, wire::kJidPair);
  if (user.empty()) {
    put(writer, wire::kListEmpty);
  } else {
    ORVO_TRY_VOID(write_jid_part(writer, user));
  }
  return write_jid_part(writer, jid::server_text(*server));
}

BinaryResult<void> write_list_start(NodeWriter& writer, std::size_t size) {
  if (size == 0) {
    put(writer, wire::kListEmpty);
  } else if (size < 256) {
    put(writer, wire::kList8);
    put(writer, static_cast<std::uint8_t>(size));
  } else if (size <= 0xFFFF) {
    put(writer, wire::kList16);
    put_u16(writer, static_cast<std::uint16_t>(size));
  } else {
    return std::unexpected(BinaryError::invalid_node());
  }
  return {};
}

BinaryResult<void> write_node(NodeWriter& writer, const Node& node) {
  ORVO_TRY_VOID(write_list_start(writer, 2 * node.attrs.size() + 1 + (node.content ? 1 : 0)));
  ORVO_TRY_VOID(write_string_rule(writer, node.tag.view()));
  for (const auto& attr : node.attrs) {
    ORVO_TRY_VOID(write_string_rule(writer, attr.key.view()));
    if (const auto* text = attr.value.string()) {
      ORVO_TRY_VOID(write_string_rule(writer, text->view()));
    } else {
      ORVO_TRY_VOID(write_jid_value(writer, *attr.value.jid()));
    }
  }
  if (!node.content) return {};
  if (const auto* bytes = std::get_if<Bytes>(&*node.content)) {
    write_raw(writer, *bytes);
    return {};
  }
  if (const auto* text = std::get_if<CompactText>(&*node.content)) return write_string_rule(writer, text->view());
  const auto& children = std::get<std::vector<Node>>(*node.content);
  ORVO_TRY_VOID(write_list_start(writer, children.size()));
  for (const auto& child : children) ORVO_TRY_VOID(write_node(writer, child));
  return {};
}

// [SECTION] marshal and size estimate

BinaryResult<Bytes> marshal(const Node& node, std::size_t capacity) {
  Bytes out;
  out.reserve(capacity);
  out.push_back(0x00);
  NodeWriter writer(out);
  ORVO_TRY_VOID(write_node(writer, node));
  return out;
}

BinaryResult<Bytes> marshal(const Node& node) {
  std::size_t estimate = 0;
  estimate_size(node, estimate);
  return marshal(node, std::min(estimate, kMaxReserve));
}

void estimate_size(const Node& node, std::size_t& total) {
  total += node.tag.size() + length_header(node.tag.size()) + 4;
  for (const auto& attr : node.attrs) {
    total += attr.key.size() + length_header(attr.key.size());
    if (const auto* text = attr.value.string()) {
      total += text->size() + length_header(text->size());
    } else {
      total += 12;
    }
  }
  if (!node.content) return;
  if (const auto* bytes = std::get_if<Bytes>(&*node.content)) {
    total += bytes->size() + length_header(bytes->size());
    return;
  }
  if (const auto* text = std::get_if<CompactText>(&*node.content)) {
    total += text->size() + length_header(text->size());
    return;
  }
  if (total > 0x3FFFFF) return;
  const auto& children = std::get<std::vector<Node>>(*node.content);
  const std::size_t sampled = std::min<std::size_t>(children.size(), 32);
  const std::size_t before = total;
  for (std::size_t i = 0; i < sampled; ++i) estimate_size(children[i], total);
  if (children.size() > 32) {
    const std::size_t added = total - before;
    total += (children.size() - 32) * ((added + 31) / 32);
  }
}

}  // namespace ferrule::ferrobase::binary::encoder
