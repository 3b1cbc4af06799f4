// upload.h - the pre-key upload: a batch of one-time pre-keys with the
// registration id, the identity key and the current signed pre-key, in the
// namespace "encrypt".
//
// The upload can carry thousands of keys, so encode_upload_iq writes the
// finished frame payload straight into the output buffer in one pass,
// without building a node tree; build_upload_request is the same request as
// a node tree, for callers that send through the ordinary request path.
#ifndef FERRULE_FERROBASE_SRC_IQ_PREKEYS_UPLOAD_H
#define FERRULE_FERROBASE_SRC_IQ_PREKEYS_UPLOAD_H

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/prekeys/prekey_nodes.h"

namespace ferrule::ferrobase::iq::prekeys {

/// One one-time pre-key to publish.
struct PreKeyEntry {
  std::uint32_t id = 0;
  PublicKey public_key{};
};

struct PreKeyUploadPayload {
  std::uint32_t registration_id = 0;
  PublicKey identity_key{};
  /// In upload order; at most 65,535.
  std::vector<PreKeyEntry> pre_keys;
  std::uint32_t signed_pre_key_id = 0;
  PublicKey signed_pre_key_public{};
  Bytes signed_pre_key_signature;
};

/// Most pre-keys one upload carries (the 16-bit list count).
inline constexpr std::size_t kMaxUploadPreKeys = 0xFFFF;

/// Checks every id of the upload: the one-time ids and the signed pre-key
/// id lie in 1..kMaxPreKeyId, and no one-time id appears twice (two keys
/// under one id would leave the server and a peer disagreeing about which
/// key a message used).
[[nodiscard]] std::expected<void, KeyNodeError> check_upload_ids(const PreKeyUploadPayload& payload);

/// Clears `out` and writes the whole frame payload of the upload under
/// `request_id`: the flag byte 0, then <iq id xmlns="encrypt" type="set"
/// to=server> with <registration>, <type>, <identity>, <list> and <skey>.
/// The bytes equal the node encoder's output for build_upload_request's
/// <iq> under the same id. On failure (InvalidNode for more than
/// kMaxUploadPreKeys keys or for ids that check_upload_ids refuses) `out`
/// is left empty, so a partial payload can never be sent.
[[nodiscard]] binary::BinaryResult<void> encode_upload_iq(const PreKeyUploadPayload& payload,
                                                          std::string_view request_id, Bytes& out);

/// The upload as a request record: a "set" in namespace "encrypt" to the
/// server with the same five children; fails as check_upload_ids does.
[[nodiscard]] std::expected<InfoQuery, KeyNodeError> build_upload_request(const PreKeyUploadPayload& payload);

}  // namespace ferrule::ferrobase::iq::prekeys

#endif  // FERRULE_FERROBASE_SRC_IQ_PREKEYS_UPLOAD_H
