// prekey_nodes.cpp - the pre-key nodes and the reader of a peer's <key>.
#include "ferrule/ferrobase/src/iq/prekeys/prekey_nodes.h"

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::prekeys {

Node bytes_node(std::string_view tag, ByteView bytes) {
  return binary::NodeBuilder(tag).bytes(Bytes(bytes.begin(), bytes.end())).build();
}

namespace {

using binary::NodeBuilder;

Node id_node(std::uint32_t id) {
  const auto bytes = key_id_bytes(id);
  return bytes_node("id", bytes);
}

std::expected<ByteView, KeyNodeError> child_bytes(const binary::NodeRef& node, std::string_view tag) {
  const auto* child = node.child_by_tag(tag);
  if (child == nullptr) return std::unexpected(KeyNodeError("<" + std::string(tag) + "> child not found"));
  const auto* bytes = child->bytes();
  if (bytes == nullptr) return std::unexpected(KeyNodeError("missing bytes in <" + std::string(tag) + ">"));
  return *bytes;
}

}  // namespace

std::array<std::uint8_t, 3> key_id_bytes(std::uint32_t id) noexcept {
  return {static_cast<std::uint8_t>((id >> 16) & 0xFF), static_cast<std::uint8_t>((id >> 8) & 0xFF),
          static_cast<std::uint8_t>(id & 0xFF)};
}

KeyNodeError pre_key_id_out_of_range(std::uint32_t id) {
  return KeyNodeError("pre-key id " + std::to_string(id) + " is outside 1.." + std::to_string(kMaxPreKeyId));
}

std::expected<Node, KeyNodeError> build_key_node(std::uint32_t id, const PublicKey& public_key) {
  if (!is_wire_pre_key_id(id)) return std::unexpected(pre_key_id_out_of_range(id));
  return NodeBuilder("key").children({id_node(id), bytes_node("value", public_key)}).build();
}

std::expected<Node, KeyNodeError> build_skey_node(std::uint32_t id, const PublicKey& public_key, ByteView signature) {
  if (!is_wire_pre_key_id(id)) return std::unexpected(pre_key_id_out_of_range(id));
  return NodeBuilder("skey")
      .children({id_node(id), bytes_node("value", public_key), bytes_node("signature", signature)})
      .build();
}

std::expected<KeyNode, KeyNodeError> read_key_node(const binary::NodeRef& node) {
  if (node.tag.view() != "key") return std::unexpected(KeyNodeError("expected <key>, got <" + node.tag.str() + ">"));
  const auto id = child_bytes(node, "id");
  if (!id) return std::unexpected(id.error());
  if (id->size() != 3) {
    return std::unexpected(KeyNodeError("Expected 3 bytes for ID, got " + std::to_string(id->size())));
  }
  const auto value = child_bytes(node, "value");
  if (!value) return std::unexpected(value.error());
  if (value->size() != 32) return std::unexpected(KeyNodeError("one-time prekey public key must be 32 bytes"));
  KeyNode out;
  out.id = (std::uint32_t{(*id)[0]} << 16) | (std::uint32_t{(*id)[1]} << 8) | std::uint32_t{(*id)[2]};
  std::ranges::copy(*value, out.public_key.begin());
  return out;
}

}  // namespace ferrule::ferrobase::iq::prekeys
