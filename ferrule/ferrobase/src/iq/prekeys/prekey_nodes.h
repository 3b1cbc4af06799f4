// prekey_nodes.h - the <key> and <skey> nodes that carry the account's own
// pre-keys, and the reader of a <key> a peer sends in a retry receipt.
//
// A pre-key id goes on the wire as 3 bytes: its low 24 bits, big-endian.
// An id at or above 2^24 would arrive as a smaller id, the id of another key,
// so the builders refuse ids outside 1..kMaxPreKeyId instead of cutting them,
// and the id allocator (pre_key_ids.h) wraps from kMaxPreKeyId back to 1.
#ifndef FERRULE_FERROBASE_SRC_IQ_PREKEYS_PREKEY_NODES_H
#define FERRULE_FERROBASE_SRC_IQ_PREKEYS_PREKEY_NODES_H

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::iq::prekeys {

using binary::Bytes;
using binary::ByteView;
using binary::Node;

/// A Curve25519 public key.
using PublicKey = std::array<std::uint8_t, 32>;

/// The first id the 3-byte wire form cannot carry.
inline constexpr std::uint32_t kPreKeyIdLimit = 1u << 24;
/// The highest pre-key id; ids run from 1 to this (0 is never used).
inline constexpr std::uint32_t kMaxPreKeyId = kPreKeyIdLimit - 1;
/// The key type byte of a Curve25519 key.
inline constexpr std::uint8_t kCurve25519KeyType = 5;

/// The 3-byte wire form of `id` (its low 24 bits, big-endian).
[[nodiscard]] std::array<std::uint8_t, 3> key_id_bytes(std::uint32_t id) noexcept;

/// A node `tag` whose content is `bytes`.
[[nodiscard]] Node bytes_node(std::string_view tag, ByteView bytes);

/// Whether `id` travels unchanged in the 3-byte form: 1 to kMaxPreKeyId.
[[nodiscard]] constexpr bool is_wire_pre_key_id(std::uint32_t id) noexcept { return id != 0 && id <= kMaxPreKeyId; }

/// Why a pre-key node could not be built or a peer's <key> node was
/// refused; message() is the fixed text.
class KeyNodeError {
 public:
  explicit KeyNodeError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string message() const { return text_; }
  friend bool operator==(const KeyNodeError&, const KeyNodeError&) = default;

 private:
  std::string text_;
};

/// "pre-key id <id> is outside 1..16777215".
[[nodiscard]] KeyNodeError pre_key_id_out_of_range(std::uint32_t id);

/// <key><id/><value/></key>; refuses an id the 3-byte form cannot carry.
[[nodiscard]] std::expected<Node, KeyNodeError> build_key_node(std::uint32_t id, const PublicKey& public_key);
/// <skey><id/><value/><signature/></skey>; refuses an id the 3-byte form
/// cannot carry.
[[nodiscard]] std::expected<Node, KeyNodeError> build_skey_node(std::uint32_t id, const PublicKey& public_key,
                                                                ByteView signature);

/// One pre-key as read from a peer.
struct KeyNode {
  std::uint32_t id = 0;
  PublicKey public_key{};
  friend bool operator==(const KeyNode&, const KeyNode&) = default;
};

/// Reads a peer's <key>: an <id> of exactly 3 bytes and a <value> of exactly
/// 32; the first defect fails with its text ("expected <key>, got <skey>",
/// "<id> child not found", "Expected 3 bytes for ID, got 4", ...).
[[nodiscard]] std::expected<KeyNode, KeyNodeError> read_key_node(const binary::NodeRef& node);

}  // namespace ferrule::ferrobase::iq::prekeys

#endif  // FERRULE_FERROBASE_SRC_IQ_PREKEYS_PREKEY_NODES_H
