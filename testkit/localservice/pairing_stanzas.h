// pairing_stanzas.h - the stanzas of linking a companion, as the service
// sends and reads them: pair-device with its QR references, pair-success
// with the phone's signed device identity, the companion's pair-device-sign
// answer, and the link_code_companion_reg exchange of pairing by code.
//
//   const auto ask = pairing_stanzas::pair_device("pd-1", {"2@a", "2@b"});
//   ORVO_TRY(sign, pairing_stanzas::read_device_sign(answer));
//
// Builders never fail. Readers check every field the service relies on and
// say what is wrong, so a malformed stanza from a client turns into a
// refusal that names its fault.
#ifndef TESTKIT_LOCALSERVICE_PAIRING_STANZAS_H
#define TESTKIT_LOCALSERVICE_PAIRING_STANZAS_H

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "testkit/localservice/service_keys.h"
#include "testkit/localservice/stanza_match.h"

namespace testkit::localservice::pairing_stanzas {

/// <iq from=user server type="set" id xmlns="md"><pair-device><ref>..</ref>..</pair-device></iq>;
/// each reference travels as the bytes of its text.
[[nodiscard]] Node pair_device(std::string id, const std::vector<std::string>& refs);

/// What pair-success tells the companion.
struct PairSuccess {
  std::string id;
  /// The HMAC container with the account's signed identity of the companion.
  Bytes device_identity;
  /// The companion's own JIDs: "<phone>:<device>@<user server>" and
  /// "<lid user>:<device>@lid".
  std::string device_jid;
  std::string lid_jid;
  /// The phone's platform ("android").
  std::string platform;
  /// The business name of the account; no <biz> child when empty.
  std::string business_name;
  std::uint64_t unix_time = 0;
};

/// <iq from=user server type="set" id xmlns="md" t><pair-success>
/// <device-identity>..</device-identity><platform name/><device jid lid/>
/// [<biz name/>]</pair-success></iq>.
[[nodiscard]] Node pair_success(const PairSuccess& fields);

/// The companion's countersigned identity, read from its answer to
/// pair-success: <iq type="result" id><pair-device-sign>
/// <device-identity key-index>..</device-identity></pair-device-sign></iq>.
struct DeviceSign {
  std::string id;
  std::uint32_t key_index = 0;
  Bytes signed_identity;
};
[[nodiscard]] std::expected<DeviceSign, std::string> read_device_sign(const Node& answer);

/// The companion's request for a pairing code (stage "companion_hello").
struct CompanionHello {
  std::uint64_t phone_number = 0;
  Bytes wrapped_companion_ephemeral;
  /// The companion's static Noise key, the key its connection uses.
  Key32 server_auth_key{};
  std::string platform_id;
  std::string platform_display;
};
[[nodiscard]] std::expected<CompanionHello, std::string> read_companion_hello(const Node& request);

/// The companion's key bundle (stage "companion_finish").
struct CompanionFinish {
  std::uint64_t phone_number = 0;
  Bytes wrapped_key_bundle;
  Key32 companion_identity_key{};
  Bytes pairing_ref;
};
[[nodiscard]] std::expected<CompanionFinish, std::string> read_companion_finish(const Node& request);

/// The answer to a companion_hello: its result carrying
/// <link_code_companion_reg><link_code_pairing_ref>..</..></..>.
[[nodiscard]] Node companion_hello_result(const Node& request, const Bytes& pairing_ref);

/// The phone accepted the code: <notification from=user server
/// type="link_code_companion_reg" id t><link_code_companion_reg
/// stage="primary_hello"> with the wrapped primary ephemeral key, the
/// primary's identity key and the pairing ref.
[[nodiscard]] Node primary_hello(std::string id, const Bytes& pairing_ref, const Bytes& wrapped_primary_ephemeral,
                                 const Key32& primary_identity_key, std::uint64_t unix_time);

/// The byte content of `node`'s first child tagged `tag`, or none.
[[nodiscard]] const Bytes* child_bytes(const Node& node, std::string_view tag);
/// `node`'s first child tagged `tag`, or none.
[[nodiscard]] const Node* child_of(const Node& node, std::string_view tag);

}  // namespace testkit::localservice::pairing_stanzas

#endif  // TESTKIT_LOCALSERVICE_PAIRING_STANZAS_H
