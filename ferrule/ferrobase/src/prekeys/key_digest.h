// key_digest.h - the reasoned pre-key fetch request and the server's digest
// of the keys it holds for this device (namespace "encrypt").
//
//   auto fetch = build_key_fetch_iq(devices, PreKeyFetchReason::retry());
//   ORVO_TRY(digest, parse_key_digest(*answer));   // compare with the local keys
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_KEY_DIGEST_H
#define FERRULE_FERROBASE_SRC_PREKEYS_KEY_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::prekeys {

/// Why a fetch is made: "identity", "retry" or any other text sent as it is.
class PreKeyFetchReason {
 public:
  [[nodiscard]] static PreKeyFetchReason identity() { return PreKeyFetchReason("identity"); }
  [[nodiscard]] static PreKeyFetchReason retry() { return PreKeyFetchReason("retry"); }
  [[nodiscard]] static PreKeyFetchReason other(std::string text) {
    return PreKeyFetchReason(std::move(text));
  }
  /// The wire text.
  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  friend bool operator==(const PreKeyFetchReason&, const PreKeyFetchReason&) = default;

 private:
  explicit PreKeyFetchReason(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

/// The "encrypt" get to the server holding <key> with one <user jid
/// [reason]> per device, in order (the fetch's own time limit).
[[nodiscard]] iq::InfoQuery build_key_fetch_iq(std::span<const binary::Jid> devices,
                                               const std::optional<PreKeyFetchReason>& reason);

/// What the server holds for this device.
struct KeyDigest {
  std::uint32_t registration_id = 0;
  /// Never empty.
  binary::Bytes identity;
  /// 0 when the digest has no signed pre-key.
  std::uint32_t signed_prekey_id = 0;
  binary::Bytes signed_prekey;
  binary::Bytes signed_prekey_signature;
  /// The one-time pre-keys left, in the server's order.
  std::vector<std::uint32_t> prekey_ids;
  /// Never empty.
  binary::Bytes hash;
  friend bool operator==(const KeyDigest&, const KeyDigest&) = default;
};

/// Most pre-key ids read from one digest (the id space is 24 bits, uploads
/// are far smaller); a longer list fails the read.
inline constexpr std::size_t kMaxDigestPrekeyIds = 16'384;

/// A digest that could not be read; message() is the fixed text.
class KeyDigestError {
 public:
  explicit KeyDigestError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  /// KeyDigestError("<text>").
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const KeyDigestError&, const KeyDigestError&) = default;

 private:
  std::string text_;
};

/// A number of the digest: up to the first four bytes of a byte content,
/// big-endian (fewer bytes are the low ones); 0 for other content.
[[nodiscard]] std::uint32_t digest_number(const binary::NodeRef& node) noexcept;

/// Reads the <digest> child of the answer. Fails with "missing <digest>
/// child in response", "<registration> child not found", "<identity> child
/// not found", "missing or empty bytes in <identity>", "<hash> child not
/// found", "missing or empty bytes in <hash>", or "more than 16384 pre-key
/// ids in <list>".
[[nodiscard]] std::expected<KeyDigest, KeyDigestError> parse_key_digest(const binary::NodeRef& response);
[[nodiscard]] std::expected<KeyDigest, KeyDigestError> parse_key_digest(const binary::Node& response);

}  // namespace ferrule::ferrobase::prekeys

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_KEY_DIGEST_H
