#include "ferrule/ferrobase/src/iq/prekeys/retry_keys.h"

#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::prekeys::retry_receipt {

std::expected<Node, KeyNodeError> build_keys_node(const PublicKey& identity, std::uint32_t prekey_id,
                                                  const PublicKey& prekey, std::uint32_t signed_prekey_id,
                                                  const PublicKey& signed_prekey, ByteView signature,
                                                  ByteView device_identity) {
  auto key = build_key_node(prekey_id, prekey);
  if (!key) return std::unexpected(key.error());
  auto skey = build_skey_node(signed_prekey_id, signed_prekey, signature);
  if (!skey) return std::unexpected(skey.error());
  std::vector<Node> children;
  children.reserve(5);
  children.push_back(binary::NodeBuilder("type").bytes(Bytes{kCurve25519KeyType}).build());
  children.push_back(binary::NodeBuilder("identity").bytes(Bytes(identity.begin(), identity.end())).build());
  children.push_back(std::move(*key));
  children.push_back(std::move(*skey));
  children.push_back(
      binary::NodeBuilder("device-identity").bytes(Bytes(device_identity.begin(), device_identity.end())).build());
  return binary::NodeBuilder("keys").children(std::move(children)).build();
}

}  // namespace ferrule::ferrobase::iq::prekeys::retry_receipt
