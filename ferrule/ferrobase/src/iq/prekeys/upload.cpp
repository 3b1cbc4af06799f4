// upload.cpp - the pre-key upload, written in one pass in the binary node
// format, and the same request as a node tree.
#include "ferrule/ferrobase/src/iq/prekeys/upload.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::prekeys {
namespace {

namespace encoder = binary::encoder;
namespace wire = binary::wire;
using binary::BinaryResult;
using encoder::NodeWriter;

/// Texts this long are written raw, as the node encoder does.
constexpr std::size_t kRawTextLength = 128;
/// Room reserved per pre-key and for everything else.
constexpr std::size_t kBytesPerKey = 40;
constexpr std::size_t kFixedBytes = 256;

void put(NodeWriter& writer, std::uint8_t byte) { writer.out().push_back(byte); }

std::array<std::uint8_t, 4> big_endian_u32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>((value >> 16) & 0xFF),
          static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

/// A byte string with its 8-, 20- or 32-bit length prefix.
void write_binary(NodeWriter& writer, ByteView bytes) {
  const std::size_t size = bytes.size();
  if (size < 0x100) {
    put(writer, wire::kBinary8);
    put(writer, static_cast<std::uint8_t>(size));
  } else if (size < 0x100000) {
    put(writer, wire::kBinary20);
    put(writer, static_cast<std::uint8_t>(size >> 16));
    put(writer, static_cast<std::uint8_t>((size >> 8) & 0xFF));
    put(writer, static_cast<std::uint8_t>(size & 0xFF));
  } else {
    put(writer, wire::kBinary32);
    put(writer, static_cast<std::uint8_t>(size >> 24));
    put(writer, static_cast<std::uint8_t>((size >> 16) & 0xFF));
    put(writer, static_cast<std::uint8_t>((size >> 8) & 0xFF));
    put(writer, static_cast<std::uint8_t>(size & 0xFF));
  }
  encoder::write_bytes(writer, bytes);
}

ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

/// A text by the encoder's string rule (token, packed, JID or raw).
BinaryResult<void> write_text(NodeWriter& writer, std::string_view text) {
  if (text.size() >= kRawTextLength) {
    write_binary(writer, bytes_of(text));
    return {};
  }
  return encoder::write_string(writer, text, encoder::plan_string(text));
}

/// The server's own JID: a JID pair with no user.
BinaryResult<void> write_server_jid(NodeWriter& writer) {
  put(writer, wire::kJidPair);
  put(writer, wire::kListEmpty);
  const auto server = binary::jid::server_text(binary::JidServer::Pn);
  return encoder::write_string(writer, server, encoder::plan_plain_string(server));
}

/// <tag>bytes</tag>: a list of two items, the tag and the bytes.
BinaryResult<void> write_leaf(NodeWriter& writer, std::string_view tag, ByteView bytes) {
  ORVO_TRY_VOID(encoder::write_list_start(writer, 2));
  ORVO_TRY_VOID(write_text(writer, tag));
  write_binary(writer, bytes);
  return {};
}

/// <tag> with `count` children to follow.
BinaryResult<void> write_parent(NodeWriter& writer, std::string_view tag, std::size_t count) {
  ORVO_TRY_VOID(encoder::write_list_start(writer, 2));
  ORVO_TRY_VOID(write_text(writer, tag));
  return encoder::write_list_start(writer, count);
}

BinaryResult<void> write_key(NodeWriter& writer, const PreKeyEntry& key) {
  ORVO_TRY_VOID(write_parent(writer, "key", 2));
  ORVO_TRY_VOID(write_leaf(writer, "id", key_id_bytes(key.id)));
  return write_leaf(writer, "value", key.public_key);
}

BinaryResult<void> write_upload(const PreKeyUploadPayload& payload, std::string_view request_id, NodeWriter& writer) {
  put(writer, 0);
  ORVO_TRY_VOID(encoder::write_list_start(writer, 10));
  ORVO_TRY_VOID(write_text(writer, "iq"));
  ORVO_TRY_VOID(write_text(writer, "id"));
  ORVO_TRY_VOID(write_text(writer, request_id));
  ORVO_TRY_VOID(write_text(writer, "xmlns"));
  ORVO_TRY_VOID(write_text(writer, "encrypt"));
  ORVO_TRY_VOID(write_text(writer, "type"));
  ORVO_TRY_VOID(write_text(writer, "set"));
  ORVO_TRY_VOID(write_text(writer, "to"));
  ORVO_TRY_VOID(write_server_jid(writer));
  ORVO_TRY_VOID(encoder::write_list_start(writer, 5));

  const auto registration_bytes = big_endian_u32(payload.registration_id);
  ORVO_TRY_VOID(write_leaf(writer, "registration", registration_bytes));
  const std::array<std::uint8_t, 1> key_type = {kCurve25519KeyType};
  ORVO_TRY_VOID(write_leaf(writer, "type", key_type));
  ORVO_TRY_VOID(write_leaf(writer, "identity", payload.identity_key));

  ORVO_TRY_VOID(write_parent(writer, "list", payload.pre_keys.size()));
  for (const auto& key : payload.pre_keys) ORVO_TRY_VOID(write_key(writer, key));

  ORVO_TRY_VOID(write_parent(writer, "skey", 3));
  ORVO_TRY_VOID(write_leaf(writer, "id", key_id_bytes(payload.signed_pre_key_id)));
  ORVO_TRY_VOID(write_leaf(writer, "value", payload.signed_pre_key_public));
  return write_leaf(writer, "signature", payload.signed_pre_key_signature);
}

}  // namespace

std::expected<void, KeyNodeError> check_upload_ids(const PreKeyUploadPayload& payload) {
  if (!is_wire_pre_key_id(payload.signed_pre_key_id)) {
    return std::unexpected(pre_key_id_out_of_range(payload.signed_pre_key_id));
  }
  std::vector<std::uint32_t> ids;
  ids.reserve(payload.pre_keys.size());
  for (const auto& key : payload.pre_keys) {
    if (!is_wire_pre_key_id(key.id)) return std::unexpected(pre_key_id_out_of_range(key.id));
    ids.push_back(key.id);
  }
  std::ranges::sort(ids);
  if (const auto twice = std::ranges::adjacent_find(ids); twice != ids.end()) {
    return std::unexpected(KeyNodeError("pre-key id " + std::to_string(*twice) + " appears twice in one upload"));
  }
  return {};
}

BinaryResult<void> encode_upload_iq(const PreKeyUploadPayload& payload, std::string_view request_id, Bytes& out) {
  out.clear();
  if (payload.pre_keys.size() > kMaxUploadPreKeys) return std::unexpected(binary::BinaryError::invalid_node());
  if (!check_upload_ids(payload)) return std::unexpected(binary::BinaryError::invalid_node());
  out.reserve(kBytesPerKey * payload.pre_keys.size() + kFixedBytes + payload.signed_pre_key_signature.size() +
              request_id.size());
  NodeWriter writer(out);
  auto written = write_upload(payload, request_id, writer);
  if (!written) out.clear();
  return written;
}

std::expected<InfoQuery, KeyNodeError> build_upload_request(const PreKeyUploadPayload& payload) {
  ORVO_TRY_VOID(check_upload_ids(payload));
  const auto registration_bytes = big_endian_u32(payload.registration_id);
  const std::array<std::uint8_t, 1> key_type = {kCurve25519KeyType};
  std::vector<Node> keys;
  keys.reserve(payload.pre_keys.size());
  for (const auto& key : payload.pre_keys) {
    ORVO_TRY(node, build_key_node(key.id, key.public_key));
    keys.push_back(std::move(node));
  }
  std::vector<Node> children;
  children.push_back(bytes_node("registration", registration_bytes));
  children.push_back(bytes_node("type", key_type));
  children.push_back(bytes_node("identity", payload.identity_key));
  children.push_back(binary::NodeBuilder("list").children(std::move(keys)).build());
  ORVO_TRY(skey,
           build_skey_node(payload.signed_pre_key_id, payload.signed_pre_key_public, payload.signed_pre_key_signature));
  children.push_back(std::move(skey));
  return new_set("encrypt", server_jid(), std::move(children));
}

}  // namespace ferrule::ferrobase::iq::prekeys
