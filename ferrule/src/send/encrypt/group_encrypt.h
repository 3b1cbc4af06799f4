// group_encrypt.h - a message to a group (or to status) encrypted once with
// the sending device's sender key, the sender-key distribution message
// (SKDM) encrypted pairwise for the devices that still need it, and the
// whole <message> stanza.
//
//   GroupEncryptRequest request{.group = info, .own_pn = pn, .own_lid = lid, .to = group_jid, .id = id,
//                               .resolve_targets = true};
//   ORVO_CO_TRY(prepared, co_await encrypt_group(std::move(request), message, runtime, stores, resolver));
//   co_await client.send_node(std::move(prepared.node));
//
// Lock order: the SKDM targets' session locks (held to the end), then the
// sender key's setup lock (only while the targets' sessions are prepared),
// then its sender-key lock (from loading the record until the group
// ciphertext exists); the two sender-key locks are never held together.
// Log target "ferrobase::send::group".
#ifndef FERRULE_SRC_SEND_ENCRYPT_GROUP_ENCRYPT_H
#define FERRULE_SRC_SEND_ENCRYPT_GROUP_ENCRYPT_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/client/context/group_info.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/src/send/encrypt/pairwise.h"
#include "ferrule/src/send/resolved_devices.h"

namespace ferrule::ferroschema {
class Message;
class ADVSignedDeviceIdentity;
}  // namespace ferrule::ferroschema

namespace ferrule::send::encrypt {

inline constexpr std::string_view kGroupLogTarget = "ferrobase::send::group";

struct GroupEncryptRequest {
  /// Explicit SKDM targets; a given empty list means none (nothing resolved).
  std::optional<std::vector<Jid>> targets;
  ferrule::ferrobase::client::context::GroupInfo group;
  /// The sending device under the phone-number and the LID server.
  Jid own_pn;
  Jid own_lid;
  /// The group (or the status broadcast address).
  Jid to;
  std::string id;
  /// Further children of <message>, after the others.
  std::vector<Node> extra_nodes;
  /// The device's signed identity, for <device-identity>; borrowed.
  const ferroschema::ADVSignedDeviceIdentity* account = nullptr;
  /// When given, the participant hash comes from it; borrowed.
  std::shared_ptr<const ferrule::send::ResolvedGroupDevices> resolved_devices;
  std::optional<ferrule::ferrobase::messages::EditAttribute> edit;
  /// The message already encoded (used instead of encoding it again).
  std::optional<Bytes> encoded_message;
  /// Without targets: resolve them from the participants.
  bool resolve_targets = false;
  /// The distribution must reach every target, else the call fails.
  bool required = false;
};

struct PreparedGroupStanza {
  Node node;
  /// The SKDM targets (device-0 targets without a ciphertext removed).
  std::vector<Jid> targets;
  /// Users whose device lists need a refresh (406 answers).
  std::vector<std::string> resync_users;
  Jid sender;
  std::optional<std::string> phash;
  std::optional<std::array<std::uint8_t, 32>> message_secret;
};

/// The failure of a group encryption, with the users to refresh when the
/// distribution failed.
struct GroupEncryptError {
  GeneralError error;
  std::vector<std::string> resync_users;

  [[nodiscard]] std::string message() const { return error.message(); }
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const { return error.cause(); }
};

/// Encrypts `message` for the group of `request` (see the file comment).
/// `message` must outlive the call.
[[nodiscard]] Task<std::expected<PreparedGroupStanza, GroupEncryptError>> encrypt_group(
    GroupEncryptRequest request, const ferroschema::Message& message, AsyncRuntime& runtime, SignalStores stores,
    EncryptResolver& resolver);

/// The SKDM plaintext: a Message with only sender_key_distribution_message
/// (group id = `group`'s text, the serialized SKDM), then `pad_len` bytes
/// of value `pad_len`.
[[nodiscard]] Bytes skdm_plaintext(const Jid& group, ferrule::ferrobase::binary::ByteView skdm, std::uint8_t pad_len);

}  // namespace ferrule::send::encrypt

#endif  // FERRULE_SRC_SEND_ENCRYPT_GROUP_ENCRYPT_H
