// bundle_nodes.h - a device with real keys and the <user> entry a server
// would answer for it (test use).
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_TESTS_BUNDLE_NODES_H
#define FERRULE_FERROBASE_SRC_PREKEYS_TESTS_BUNDLE_NODES_H

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"

namespace ferrule::ferrobase::prekeys::test {

using binary::Bytes;
using binary::Jid;
using binary::Node;
using binary::NodeBuilder;
namespace signal = ferrule::ferrobase::libsignal;

/// Keys of one device: identity, signed pre-key (signed by the identity)
/// and one one-time pre-key.
struct DeviceKeys {
  explicit DeviceKeys(std::uint8_t seed) : random(seed_of(seed)) {
    identity = signal::store::KeyPair::generate(random);
    signed_pre_key = signal::store::KeyPair::generate(random);
    one_time = signal::store::KeyPair::generate(random);
    std::array<std::uint8_t, 33> message{};
    message[0] = 5;
    std::memcpy(message.data() + 1, signed_pre_key.public_key.data(), 32);
    const signal::core::ByteView pieces[] = {signal::core::ByteView(message)};
    signature = signal::crypto::xeddsa_sign(signal::crypto::CurvePrivateKey(identity.private_key.bytes), pieces, random);
  }

  static std::array<std::uint8_t, 32> seed_of(std::uint8_t seed) {
    std::array<std::uint8_t, 32> out{};
    out.fill(seed);
    return out;
  }

  signal::core::ChaChaRandom random;
  signal::store::KeyPair identity;
  signal::store::KeyPair signed_pre_key;
  signal::store::KeyPair one_time;
  std::array<std::uint8_t, 64> signature{};
  std::uint32_t registration_id = 0x01020304;
  std::uint32_t signed_id = 0x000A0B;
  std::uint32_t one_time_id = 0x010203;
};

inline Bytes bytes_of(std::span<const std::uint8_t> data) { return Bytes(data.begin(), data.end()); }

inline Node bytes_node(std::string_view tag, Bytes bytes) { return NodeBuilder(tag).bytes(std::move(bytes)).build(); }

inline Bytes id3(std::uint32_t id) {
  return Bytes{static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

/// The parts of one <user> entry; tests change one part at a time.
struct UserParts {
  std::optional<Bytes> registration;
  std::optional<Bytes> identity;
  std::optional<std::vector<Node>> key;   // children of <key>; none: no <key>
  std::optional<std::vector<Node>> skey;  // children of <skey>; none: no <skey>
  std::optional<Bytes> device_identity;
  bool in_keys_container = false;

  static UserParts of(const DeviceKeys& keys) {
    UserParts parts;
    parts.registration = Bytes{static_cast<std::uint8_t>(keys.registration_id >> 24),
                               static_cast<std::uint8_t>(keys.registration_id >> 16),
                               static_cast<std::uint8_t>(keys.registration_id >> 8),
                               static_cast<std::uint8_t>(keys.registration_id)};
    parts.identity = bytes_of(keys.identity.public_key);
    parts.key = std::vector<Node>{bytes_node("id", id3(keys.one_time_id)),
                                  bytes_node("value", bytes_of(keys.one_time.public_key))};
    parts.skey = std::vector<Node>{bytes_node("id", id3(keys.signed_id)),
                                   bytes_node("value", bytes_of(keys.signed_pre_key.public_key)),
                                   bytes_node("signature", bytes_of(keys.signature))};
    return parts;
  }

  [[nodiscard]] Node build(const Jid& jid) const {
    std::vector<Node> key_children;
    if (identity) key_children.push_back(bytes_node("identity", *identity));
    if (key) key_children.push_back(NodeBuilder("key").children(*key).build());
    if (skey) key_children.push_back(NodeBuilder("skey").children(*skey).build());
    std::vector<Node> children;
    if (registration) children.push_back(bytes_node("registration", *registration));
    if (in_keys_container) {
      children.push_back(NodeBuilder("keys").children(std::move(key_children)).build());
    } else {
      for (auto& child : key_children) children.push_back(std::move(child));
    }
    if (device_identity) children.push_back(bytes_node("device-identity", *device_identity));
    return NodeBuilder("user").attr_jid("jid", jid).children(std::move(children)).build();
  }
};

/// <iq type="result"><list>users...</list></iq>.
inline Node answer_with(std::vector<Node> users) {
  return NodeBuilder("iq")
      .attr("type", "result")
      .children({NodeBuilder("list").children(std::move(users)).build()})
      .build();
}

}  // namespace ferrule::ferrobase::prekeys::test

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_TESTS_BUNDLE_NODES_H
