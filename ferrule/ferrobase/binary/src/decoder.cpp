#include "ferrule/ferrobase/binary/src/decoder.h"

#include <algorithm>

#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferrobase/binary/src/token.h"
#include "ferrule/ferrobase/binary/src/utf8.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::binary {
namespace {

constexpr char kNibbleAlphabet[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', '-', '.', 0,   0,   0,   '\0'};
constexpr char kHexAlphabet[] = "0123456789ABCDEF";

bool nibble_valid(std::uint8_t nibble) { return nibble < 12 || nibble == 15; }

// The fewest wire bytes of one list item: a node is at least a list header,
// its size and a one-byte tag; an attribute at least a one-byte key and a
// one-byte value. These bytes are distinct for every item of a payload (a
// node's header and tag, its attributes and its children never overlap), so
// a payload of n bytes holds items worth at most n of these charges in all.
constexpr std::size_t kMinNodeBytes = 3;
constexpr std::size_t kMinAttrBytes = 2;

std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// [SECTION] primitive reads

template <typename T>
void Decoder::reserve_bounded(std::vector<T>& list, std::size_t announced, std::size_t min_bytes) {
  const std::size_t affordable = std::min(reserve_budget_, remaining()) / min_bytes;
  const std::size_t n = std::min(announced, affordable);
  reserve_budget_ -= n * min_bytes;
  list.reserve(n);
}

BinaryResult<std::uint8_t> Decoder::read_byte() {
  if (pos_ >= data_.size()) return std::unexpected(BinaryError::unexpected_eof());
  return data_[pos_++];
}

BinaryResult<ByteView> Decoder::read_raw(std::size_t n) {
  if (n > remaining()) return std::unexpected(BinaryError::unexpected_eof());
  const auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

BinaryResult<std::uint16_t> Decoder::read_u16() {
  ORVO_TRY(raw, read_raw(2));
  return static_cast<std::uint16_t>((raw[0] << 8) | raw[1]);
}

BinaryResult<std::size_t> Decoder::read_list_size(std::uint8_t format) {
  if (format == wire::kList8) {
    ORVO_TRY(size, read_byte());
    return std::size_t{size};
  }
  ORVO_TRY(size, read_u16());
  return std::size_t{size};
}

BinaryResult<std::size_t> Decoder::read_binary_length(std::uint8_t format) {
  if (format == wire::kBinary8) {
    ORVO_TRY(len, read_byte());
    return std::size_t{len};
  }
  if (format == wire::kBinary20) {
    ORVO_TRY(raw, read_raw(3));
    return (std::size_t{raw[0] & 0x0Fu} << 16) | (std::size_t{raw[1]} << 8) | raw[2];
  }
  ORVO_TRY(raw, read_raw(4));
  return (std::size_t{raw[0]} << 24) | (std::size_t{raw[1]} << 16) | (std::size_t{raw[2]} << 8) | raw[3];
}

// [SECTION] strings

BinaryResult<CompactText> Decoder::read_packed(std::uint8_t format) {
  ORVO_TRY(count, read_byte());
  const std::size_t n = count & 0x7F;
  if (n == 0) return CompactText();
  ORVO_TRY(raw, read_raw(n));
  char buffer[254];
  std::size_t len = 0;
  for (const std::uint8_t b : raw) {
    const std::uint8_t high = b >> 4;
    const std::uint8_t low = b & 0x0F;
    if (format == wire::kNibble8) {
      if (!nibble_valid(high)) return std::unexpected(BinaryError::invalid_token(high));
      if (!nibble_valid(low)) return std::unexpected(BinaryError::invalid_token(low));
      buffer[len++] = kNibbleAlphabet[high];
      buffer[len++] = kNibbleAlphabet[low];
    } else {
      buffer[len++] = kHexAlphabet[high];
      buffer[len++] = kHexAlphabet[low];
    }
  }
  if ((count & 0x80) != 0) --len;
  return CompactText(std::string_view(buffer, len));
}

BinaryResult<std::optional<TextRef>> Decoder::read_string_from(std::uint8_t format) {
  if (format == wire::kListEmpty) return std::optional<TextRef>();
  if (wire::is_single_byte_token(format)) return TextRef::from_static(token::kSingleByteTokens[format]);
  if (wire::is_dictionary(format)) {
    ORVO_TRY(index, read_byte());
    return TextRef::from_static(token::kDoubleByteTokens[format - wire::kDictionary0][index]);
  }
  if (wire::is_binary(format)) {
    ORVO_TRY(len, read_binary_length(format));
    ORVO_TRY(raw, read_raw(len));
    if (const auto error = validate_utf8(raw)) return std::unexpected(BinaryError::invalid_utf8(*error));
    return TextRef::slice(as_text(raw));
  }
  if (wire::is_packed(format)) {
    ORVO_TRY(text, read_packed(format));
    return TextRef::owned(std::move(text));
  }
  if (wire::is_jid(format)) {
    ORVO_TRY(jid, read_jid(format));
    return TextRef::owned(jid.to_compact_string());
  }
  return std::unexpected(BinaryError::invalid_token(format));
}

BinaryResult<std::optional<TextRef>> Decoder::read_string() {
  ORVO_TRY(format, read_byte());
  return read_string_from(format);
}

// [SECTION] JIDs

BinaryResult<JidRef> Decoder::read_jid(std::uint8_t format) {
  // The user and server of a JID are plain strings. A JID written inside
  // another would let a payload nest without bound and exhaust the stack.
  if (in_jid_) return std::unexpected(BinaryError::invalid_token(format));
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(in_jid_);
  switch (format) {
    case wire::kAdJid: return read_ad_jid();
    case wire::kJidPair: return read_jid_pair();
    case wire::kZizadurezJid: return read_zizadurez_jid();
    default: return read_interop_jid();
  }
}

BinaryResult<JidRef> Decoder::read_ad_jid() {
  ORVO_TRY(domain_type, read_byte());
  ORVO_TRY(device, read_byte());
  ORVO_TRY(user, read_string());
  if (!user) return std::unexpected(BinaryError::invalid_node());
  JidServer server;
  if (domain_type == 0) {
    server = JidServer::Pn;
  } else if (domain_type == 1) {
    server = JidServer::Lid;
  } else if (domain_type == 0x81) {
    server = JidServer::HostedLid;
  } else if ((domain_type & 0x80) != 0 && (domain_type & 0x01) == 0) {
    server = JidServer::Hosted;
  } else {
    return std::unexpected(
        BinaryError::attr_parse("read_ad_jid - Invalid domain type encoding " + std::to_string(domain_type)));
  }
  return JidRef{std::move(*user), server, 0, device, 0};
}

BinaryResult<JidRef> Decoder::read_jid_pair() {
  ORVO_TRY(user, read_string());
  ORVO_TRY(server_text, read_string());
  const std::string_view server_view = server_text ? server_text->view() : std::string_view();
  const auto server = jid::parse_server(server_view);
  if (!server) return std::unexpected(BinaryError::attr_parse("JID_PAIR unknown server: " + std::string(server_view)));
  return JidRef{user ? std::move(*user) : TextRef(), *server, 0, 0, 0};
}

BinaryResult<JidRef> Decoder::read_zizadurez_jid() {
  ORVO_TRY(user, read_string());
  if (!user) return std::unexpected(BinaryError::invalid_node());
  ORVO_TRY(device, read_u16());
  ORVO_TRY(server_text, read_string());
  if (!server_text || server_text->view() != jid::server_text(JidServer::Zizadurez)) {
    return std::unexpected(BinaryError::invalid_node());
  }
  return JidRef{std::move(*user), JidServer::Zizadurez, 0, device, 0};
}

BinaryResult<JidRef> Decoder::read_interop_jid() {
  ORVO_TRY(user, read_string());
  if (!user) return std::unexpected(BinaryError::invalid_node());
  ORVO_TRY(device, read_u16());
  ORVO_TRY(integrator, read_u16());
  ORVO_TRY(server_text, read_string());
  if (!server_text || server_text->view() != jid::server_text(JidServer::Interop)) {
    return std::unexpected(BinaryError::invalid_node());
  }
  return JidRef{std::move(*user), JidServer::Interop, 0, device, integrator};
}

// [SECTION] nodes

BinaryResult<AttrValueRef> Decoder::read_attr_value() {
  ORVO_TRY(format, read_byte());
  if (format == wire::kListEmpty) return AttrValueRef(TextRef());
  if (wire::is_jid(format)) {
    ORVO_TRY(jid, read_jid(format));
    return AttrValueRef(std::move(jid));
  }
  if (wire::is_list(format)) return std::unexpected(BinaryError::invalid_token(format));
  ORVO_TRY(text, read_string_from(format));
  if (!text) return AttrValueRef(TextRef());
  return AttrValueRef(std::move(*text));
}

BinaryResult<std::vector<AttrRef>> Decoder::read_attributes(std::size_t n) {
  std::vector<AttrRef> attrs;
  reserve_bounded(attrs, n, kMinAttrBytes);
  for (std::size_t i = 0; i < n; ++i) {
    ORVO_TRY(key, read_string());
    if (!key) return std::unexpected(BinaryError::non_string_key());
    ORVO_TRY(value, read_attr_value());
    attrs.push_back(AttrRef{std::move(*key), std::move(value)});
  }
  return attrs;
}

BinaryResult<std::size_t> Decoder::read_node_start() {
  ORVO_TRY(format, read_byte());
  if (format == wire::kListEmpty) return std::unexpected(BinaryError::invalid_node());
  if (!wire::is_list(format)) return std::unexpected(BinaryError::invalid_token(format));
  ORVO_TRY(size, read_list_size(format));
  if (size == 0) return std::unexpected(BinaryError::invalid_node());
  return size;
}

BinaryResult<NodeHeader> Decoder::decode_node() noexcept {
  return ferrule::ferrobase::support::guard_allocation([this] { return decode_node_unguarded(); }, BinaryError::out_of_memory);
}

BinaryResult<NodeHeader> Decoder::decode_node_unguarded() {
  ORVO_TRY(size, read_node_start());
  ORVO_TRY(tag, read_string());
  if (!tag) return std::unexpected(BinaryError::invalid_node());
  NodeHeader header;
  header.tag = std::move(*tag);
  ORVO_TRY(attrs, read_attributes((size - 1) / 2));
  header.attrs = std::move(attrs);
  if (size % 2 == 1) return header;

  ORVO_TRY(format, read_byte());
  if (format == wire::kListEmpty) return header;
  if (wire::is_list(format)) {
    ORVO_TRY(count, read_list_size(format));
    header.child_count = count;
    return header;
  }
  if (wire::is_binary(format)) {
    ORVO_TRY(len, read_binary_length(format));
    ORVO_TRY(raw, read_raw(len));
    header.content = raw;
    return header;
  }
  ORVO_TRY(text, read_string_from(format));
  if (text) header.content = std::move(*text);
  return header;
}

BinaryResult<NodeRef> Decoder::read_node_ref(std::size_t depth) noexcept {
  return ferrule::ferrobase::support::guard_allocation([this, depth] { return read_node_ref_unguarded(depth); }, BinaryError::out_of_memory);
}

BinaryResult<NodeRef> Decoder::read_node_ref_unguarded(std::size_t depth) {
  if (depth >= wire::kMaxDepth) return std::unexpected(BinaryError::max_depth_exceeded());
  ORVO_TRY(header, decode_node_unguarded());
  NodeRef node{std::move(header.tag), std::move(header.attrs), std::move(header.content)};
  if (header.child_count) {
    const std::size_t count = *header.child_count;
    std::vector<NodeRef> children;
    reserve_bounded(children, count, kMinNodeBytes);
    for (std::size_t i = 0; i < count; ++i) {
      ORVO_TRY(child, read_node_ref_unguarded(depth + 1));
      children.push_back(std::move(child));
    }
    node.content = std::move(children);
  }
  return node;
}

// [SECTION] skipping

BinaryResult<bool> Decoder::skip_string(std::uint8_t format) {
  if (format == wire::kListEmpty) return false;
  if (wire::is_single_byte_token(format)) return true;
  if (wire::is_dictionary(format)) {
    ORVO_TRY_VOID(read_byte());
    return true;
  }
  if (wire::is_binary(format)) {
    ORVO_TRY(len, read_binary_length(format));
    ORVO_TRY(raw, read_raw(len));
    if (const auto error = validate_utf8(raw)) return std::unexpected(BinaryError::invalid_utf8(*error));
    return true;
  }
  if (wire::is_packed(format)) {
    ORVO_TRY(count, read_byte());
    const std::size_t n = count & 0x7F;
    if (n == 0) return true;
    ORVO_TRY(raw, read_raw(n));
    if (format == wire::kNibble8) {
      for (const std::uint8_t b : raw) {
        if (!nibble_valid(b >> 4)) return std::unexpected(BinaryError::invalid_token(b >> 4));
        if (!nibble_valid(b & 0x0F)) return std::unexpected(BinaryError::invalid_token(b & 0x0F));
      }
    }
    return true;
  }
  if (wire::is_jid(format)) {
    ORVO_TRY_VOID(read_jid(format));
    return true;
  }
  return std::unexpected(BinaryError::invalid_token(format));
}

BinaryResult<std::size_t> Decoder::skip_content(std::uint8_t format) {
  if (format == wire::kListEmpty) return std::size_t{0};
  if (wire::is_list(format)) return read_list_size(format);
  if (wire::is_binary(format)) {
    ORVO_TRY(len, read_binary_length(format));
    ORVO_TRY_VOID(read_raw(len));
    return std::size_t{0};
  }
  ORVO_TRY_VOID(skip_string(format));
  return std::size_t{0};
}

BinaryResult<void> Decoder::skip_node(std::size_t depth) noexcept {
  return ferrule::ferrobase::support::guard_allocation([this, depth] { return skip_node_unguarded(depth); }, BinaryError::out_of_memory);
}

BinaryResult<void> Decoder::skip_node_unguarded(std::size_t depth) {
  if (depth >= wire::kMaxDepth) return std::unexpected(BinaryError::max_depth_exceeded());
  ORVO_TRY(size, read_node_start());
  ORVO_TRY(tag_format, read_byte());
  ORVO_TRY(has_tag, skip_string(tag_format));
  if (!has_tag) return std::unexpected(BinaryError::invalid_node());
  for (std::size_t i = 0; i < (size - 1) / 2; ++i) {
    ORVO_TRY(key_format, read_byte());
    ORVO_TRY(has_key, skip_string(key_format));
    if (!has_key) return std::unexpected(BinaryError::non_string_key());
    ORVO_TRY(value_format, read_byte());
    if (wire::is_list(value_format)) return std::unexpected(BinaryError::invalid_token(value_format));
    ORVO_TRY_VOID(skip_string(value_format));
  }
  if (size % 2 == 1) return {};
  ORVO_TRY(content_format, read_byte());
  ORVO_TRY(children, skip_content(content_format));
  for (std::size_t i = 0; i < children; ++i) ORVO_TRY_VOID(skip_node_unguarded(depth + 1));
  return {};
}

BinaryResult<NodeRef> unmarshal_ref(ByteView payload) noexcept {
  Decoder decoder(payload);
  ORVO_TRY(node, decoder.read_node_ref(0));
  if (decoder.remaining() != 0) return std::unexpected(BinaryError::leftover_data(decoder.remaining()));
  return node;
}

}  // namespace ferrule::ferrobase::binary
