// peer_retry.h - retry receipts as a peer device sends them when it could
// not decrypt a client message: <receipt type="retry"> with the <retry>
// child (id, count), the device's registration id and, on request, the key
// bundle a fresh session needs (identity key, one one-time pre-key, the
// signed pre-key and the companion's signed identity).
//
//   auto receipt = peer_retry_receipt(*alice->device(2), "3EB0...", {.count = 2, .with_keys = true});
//   service.push(Script().send(std::move(receipt)));
//
// Test infrastructure only; header-only so that it needs no build change.
#ifndef TESTKIT_LOCALSERVICE_PEER_RETRY_H
#define TESTKIT_LOCALSERVICE_PEER_RETRY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/peer_account.h"

namespace testkit::localservice {

struct PeerRetryOptions {
  /// The attempt count as written; none leaves the attribute out.
  std::optional<std::string> count = "1";
  /// Adds <keys> from the device's next bundle (a one-time pre-key when one
  /// is left, else none).
  bool with_keys = false;
  /// A group (or broadcast) retry: `from` is this chat and `participant`
  /// the device.
  std::optional<ferrule::ferrobase::binary::Jid> chat;
  /// The `recipient` attribute (a retry from the account's own device).
  std::optional<ferrule::ferrobase::binary::Jid> recipient;
  /// Writes `from`/`participant` as this JID instead of the device's own.
  std::optional<ferrule::ferrobase::binary::Jid> as_jid;
  /// The `offline` attribute.
  bool offline = false;
};

/// 3-byte big-endian id bytes.
inline ferrule::ferrobase::binary::Bytes peer_retry_id_bytes(std::uint32_t id) {
  return {static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

inline ferrule::ferrobase::binary::Bytes peer_retry_key_bytes(const std::array<std::uint8_t, 32>& key) {
  return ferrule::ferrobase::binary::Bytes(key.begin(), key.end());
}

/// The <keys> child of a retry receipt of `device`, from its next bundle.
inline ferrule::ferrobase::binary::Node peer_retry_keys(PeerDevice& device) {
  using ferrule::ferrobase::binary::Bytes;
  using ferrule::ferrobase::binary::Node;
  using ferrule::ferrobase::binary::NodeBuilder;
  const auto bundle = device.take_bundle(/*with_one_time=*/true);
  std::vector<Node> keys;
  keys.push_back(NodeBuilder("type").bytes(Bytes{5}).build());
  keys.push_back(NodeBuilder("identity").bytes(peer_retry_key_bytes(bundle.identity_key)).build());
  if (bundle.pre_key_id && bundle.pre_key_public) {
    keys.push_back(NodeBuilder("key")
                       .children({NodeBuilder("id").bytes(peer_retry_id_bytes(*bundle.pre_key_id)).build(),
                                  NodeBuilder("value").bytes(peer_retry_key_bytes(*bundle.pre_key_public)).build()})
                       .build());
  }
  keys.push_back(
      NodeBuilder("skey")
          .children({NodeBuilder("id").bytes(peer_retry_id_bytes(bundle.signed_pre_key_id)).build(),
                     NodeBuilder("value").bytes(peer_retry_key_bytes(bundle.signed_pre_key_public)).build(),
                     NodeBuilder("signature")
                         .bytes(Bytes(bundle.signed_pre_key_signature.begin(), bundle.signed_pre_key_signature.end()))
                         .build()})
          .build());
  if (!device.signed_identity().empty()) {
    keys.push_back(NodeBuilder("device-identity").bytes(device.signed_identity()).build());
  }
  return NodeBuilder("keys").children(std::move(keys)).build();
}

/// The retry receipt of `device` for the client's message `id`.
inline ferrule::ferrobase::binary::Node peer_retry_receipt(PeerDevice& device, const std::string& id,
                                                           PeerRetryOptions options = {}) {
  using ferrule::ferrobase::binary::Bytes;
  using ferrule::ferrobase::binary::Node;
  using ferrule::ferrobase::binary::NodeBuilder;
  const auto self = options.as_jid ? *options.as_jid : device.jid();
  auto builder = options.chat ? NodeBuilder("receipt").attr_jid("from", *options.chat).attr_jid("participant", self)
                              : NodeBuilder("receipt").attr_jid("from", self);
  builder = std::move(builder).attr("id", id).attr("type", "retry");
  if (options.recipient) builder = std::move(builder).attr_jid("recipient", *options.recipient);
  if (options.offline) builder = std::move(builder).attr("offline", "1");
  auto retry = NodeBuilder("retry").attr("v", "1").attr("id", id).attr("t", "1767225600");
  if (options.count) retry = std::move(retry).attr("count", *options.count);
  std::vector<Node> children;
  children.push_back(std::move(retry).build());
  const auto registration = device.registration_id();
  children.push_back(NodeBuilder("registration")
                         .bytes(Bytes{static_cast<std::uint8_t>(registration >> 24),
                                      static_cast<std::uint8_t>(registration >> 16),
                                      static_cast<std::uint8_t>(registration >> 8),
                                      static_cast<std::uint8_t>(registration)})
                         .build());
  if (options.with_keys) children.push_back(peer_retry_keys(device));
  return std::move(builder).children(std::move(children)).build();
}

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PEER_RETRY_H
