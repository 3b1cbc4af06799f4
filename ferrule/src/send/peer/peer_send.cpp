#include "ferrule/src/send/peer/peer_send.h"

#include <optional>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/enc_node.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/session_checkout.h"
#include "ferrule/ferrobase/noise/src/padding.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/send/encrypt/pairwise.h"
#include "ferrule/src/send/locks/signal_address_locks.h"

namespace ferrule::send::peer {

namespace {

namespace signal_protocol = ferrule::ferrobase::libsignal::protocol;
namespace storage = ferrule::ferrobase::libsignal::protocol::storage;
using ferrule::ferrobase::binary::EncKind;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferroschema::PeerDataOperationRequestMessage;
using ferrule::ferroschema::ProtocolMessage;

const auto& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::send");
  return logger;
}

/// Whether the next message on `address`'s session would be a pre-key
/// message. The session is checked out and put back unchanged; no session,
/// no current state, a pending pre-key or a failed query of it all count
/// as a pre-key message.
Task<std::expected<bool, GeneralError>> next_is_pre_key(storage::SessionRecordStore& sessions,
                                                         signal_protocol::ProtocolAddress address) {
  auto checking = storage::checkout_existing_session(sessions, std::move(address));
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(GeneralError::from(std::move(checked).error()));
  if (!*checked) co_return true;
  storage::SessionCheckout checkout = std::move(**checked);
  bool pre_key = true;
  if (const auto& current = checkout.record().current()) {
    const auto pending = current->pending_pre_key();
    pre_key = !pending || pending->has_value();
  }
  auto committing = checkout.commit();
  auto committed = co_await std::move(committing);
  if (!committed) {
    co_return std::unexpected(
        GeneralError::context(std::string(kPreflightRestoreContext), std::move(committed).error()));
  }
  co_return pre_key;
}

}  // namespace

PushFlags push_flags(const ferrule::ferroschema::Message& message) {
  const auto& inner = ferrule::ferrobase::messages::innermost(message);
  if (!inner.has_protocol_message()) return {};
  const auto& protocol = inner.protocol_message();
  if (!protocol.has_peer_data_operation_request_message()) return {};
  const auto& request = protocol.peer_data_operation_request_message();
  if (!request.has_peer_data_operation_request_type()) return {};
  switch (request.peer_data_operation_request_type()) {
    case PeerDataOperationRequestMessage::HISTORY_SYNC_ON_DEMAND:
      return {.forced_priority = true, .privacy_sensitive = true};
    case PeerDataOperationRequestMessage::GENERATE_LINK_PREVIEW:
    case PeerDataOperationRequestMessage::PLACEHOLDER_MESSAGE_RESEND:
    case PeerDataOperationRequestMessage::COMPANION_CANONICAL_USER_NONCE_FETCH:
      return {.forced_priority = true, .privacy_sensitive = false};
    default:
      return {};
  }
}

Task<std::expected<Node, GeneralError>> prepare_peer_message(std::shared_ptr<ferrule::client::Client> client,
                                                             Jid target, const ferrule::ferroschema::Message& message,
                                                             std::string id) {
  if (!client || !client->persistence() || !client->signal_cache()) {
    co_return std::unexpected(GeneralError::msg("peer send needs the client's store and Signal cache"));
  }

  // 1. The session lives under the LID form of the target when it is known.
  auto resolve = ferrule::send::locks::lid_resolver_of(client);
  auto resolving = resolve(target);
  const Jid session_jid = co_await std::move(resolving);
  const auto address = signal_protocol::with_jid(session_jid);

  // 2. The address's Signal lock, held until the stanza is built.
  auto locking = ferrule::send::locks::lock_device_sessions(*client, std::vector<Jid>{session_jid});
  auto guard = co_await std::move(locking);

  // 3. Stores and the account's signed device identity (may be absent).
  auto stores = std::make_shared<ferrule::client::signal_store::SignalStoreAdapter>(client->persistence(),
                                                                                    client->signal_cache());
  const auto device = client->persistence()->device_snapshot();
  const std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity> account =
      device ? device->account : nullptr;

  // 4./5. Flags and the padded plaintext.
  const auto flags = push_flags(message);
  auto plaintext = ferrule::ferrobase::noise::padding::encode_padded(message);

  // 6. Without an identity a pre-key message cannot be sent: refuse before
  // the encryption advances the sender chain.
  if (!account) {
    auto checking = next_is_pre_key(*stores, address);
    auto pre_key = co_await std::move(checking);
    if (!pre_key) co_return std::unexpected(std::move(pre_key).error());
    if (*pre_key) {
      log()->warn("Refusing a peer message to {}: {}", ferrule::handlers::redacted_jid(target), kPeerPkmsgRefused);
      co_return std::unexpected(GeneralError::msg(std::string(kPeerPkmsgRefused)));
    }
  }

  // 7./8. Encrypt and take the wire form.
  auto encrypting = signal_protocol::message_encrypt(std::move(plaintext), address, *stores, *stores);
  auto encrypted = co_await std::move(encrypting);
  if (!encrypted) co_return std::unexpected(GeneralError::from(std::move(encrypted).error()));
  auto kind = ferrule::send::encrypt::ciphertext_kind(std::move(*encrypted));
  if (kind.kind != EncKind::Msg && kind.kind != EncKind::PreKeyMsg) {
    co_return std::unexpected(GeneralError::msg(std::string(kUnexpectedPeerKind)));
  }
  const bool pkmsg = kind.kind == EncKind::PreKeyMsg;

  // 9./10. Children: meta, enc, and the device identity of a pre-key message.
  auto identity = ferrule::ferrobase::messages::device_identity_bytes(pkmsg, account.get());
  if (!identity) co_return std::unexpected(std::move(identity).error());
  std::vector<Node> children;
  children.reserve(3);
  children.push_back(NodeBuilder("meta").attr("appdata", "default").build());
  children.push_back(ferrule::ferrobase::binary::build_enc_element(kind.kind, std::move(kind.bytes), std::nullopt,
                                                                   /*hide_decrypt_failure=*/false));
  if (*identity) children.push_back(NodeBuilder("device-identity").bytes(std::move(**identity)).build());

  // 11. The stanza; the address lock goes when the route returns.
  auto builder = NodeBuilder("message")
                     .attr_jid("to", target)
                     .id(id)
                     .attr("type", "text")
                     .attr("category", "peer")
                     .attr("push_priority", flags.forced_priority ? "high_force" : "high");
  if (flags.privacy_sensitive) builder = std::move(builder).attr("privacy_sensitive", "1");
  co_return std::move(builder).children(std::move(children)).build();
}

}  // namespace ferrule::send::peer
