#include "ferrule/src/message/media_retry/media_retry_crypto.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/hkdf_derive.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferroschema/src/media_retry.h"

namespace ferrule::message::media_retry {

namespace {

namespace binary = ferrobase::binary;
namespace core = ferrobase::libsignal::core;

ByteView mr_view(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Byte content of `node`, or null for text, children or no content.
const Bytes* mr_bytes_content(const binary::Node* node) noexcept {
  if (node == nullptr || !node->content) return nullptr;
  return std::get_if<Bytes>(&*node->content);
}

/// The key wiped when the scope ends.
struct MrKey {
  std::array<std::uint8_t, 32> bytes{};
  MrKey() = default;
  MrKey(const MrKey&) = delete;
  MrKey& operator=(const MrKey&) = delete;
  ~MrKey() { core::secure_wipe(bytes.data(), bytes.size()); }
};

std::expected<void, std::string> mr_derive_into(ByteView media_key, MrKey& key) {
  auto derived =
      ferrobase::libsignal::protocol::hkdf_derive(media_key, std::nullopt, mr_view(kMediaRetryInfo), 32);
  if (!derived) return std::unexpected(fmt::format("HKDF expand failed: {}", derived.error().message()));
  std::copy(derived->begin(), derived->end(), key.bytes.begin());
  core::wipe(*derived);
  return {};
}

MediaRetryResult mr_result(MediaRetryResult::Kind kind) {
  return MediaRetryResult{kind, {}};
}

}  // namespace

std::expected<std::array<std::uint8_t, 32>, std::string> derive_retry_key(ByteView media_key) {
  MrKey key;
  auto derived = mr_derive_into(media_key, key);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return key.bytes;
}

Bytes encode_request(std::string_view message_id) {
  ferroschema::MediaReuploadRequest request;
  request.set_stanza_id(std::string(message_id));
  const std::string encoded = ferroschema::encode_media_reupload_request(request);
  return Bytes(encoded.begin(), encoded.end());
}

std::expected<SealedRequest, std::string> encrypt_request_with_iv(
    ByteView media_key, std::string_view message_id, const std::array<std::uint8_t, kIvSize>& iv) {
  MrKey key;
  auto derived = mr_derive_into(media_key, key);
  if (!derived) return std::unexpected(std::move(derived.error()));
  const Bytes plaintext = encode_request(message_id);
  SealedRequest sealed;
  sealed.iv = iv;
  sealed.payload.reserve(plaintext.size() + kTagSize);
  const auto ok = ferrobase::libsignal::crypto::crypto_provider().aes256_gcm_encrypt(
      key.bytes, sealed.iv, mr_view(message_id), plaintext, sealed.payload);
  if (!ok) return std::unexpected(fmt::format("AES-GCM encrypt failed: {}", ok.error().message()));
  return sealed;
}

std::expected<SealedRequest, std::string> encrypt_request(ByteView media_key, std::string_view message_id) {
  std::array<std::uint8_t, kIvSize> iv{};
  core::OsRandom random;
  random.fill(iv.data(), iv.size());
  return encrypt_request_with_iv(media_key, message_id, iv);
}

binary::Node build_receipt(const binary::Jid& to, std::string_view message_id, const binary::Jid& chat,
                           bool from_me, const std::optional<binary::Jid>& participant,
                           const SealedRequest& sealed) {
  std::vector<binary::Node> encrypt_children;
  encrypt_children.push_back(binary::NodeBuilder("enc_p").bytes(sealed.payload).build());
  encrypt_children.push_back(
      binary::NodeBuilder("enc_iv").bytes(Bytes(sealed.iv.begin(), sealed.iv.end())).build());
  auto rmr = binary::NodeBuilder("rmr").attr_jid("jid", chat).attr("from_me", from_me ? "true" : "false");
  if (participant) rmr = std::move(rmr).attr_jid("participant", *participant);
  std::vector<binary::Node> children;
  children.push_back(binary::NodeBuilder("encrypt").children(std::move(encrypt_children)).build());
  children.push_back(std::move(rmr).build());
  return binary::NodeBuilder("receipt")
      .attr("type", "server-error")
      .attr_jid("to", to)
      .attr("id", message_id)
      .children(std::move(children))
      .build();
}

std::expected<Bytes, std::string> decrypt_notification(ByteView media_key, ByteView associated_data,
                                                       ByteView iv, ByteView ciphertext) {
  MrKey key;
  auto derived = mr_derive_into(media_key, key);
  if (!derived) return std::unexpected(std::move(derived.error()));
  if (iv.size() != kIvSize) return std::unexpected(std::string("Invalid IV length"));
  std::array<std::uint8_t, kIvSize> nonce{};
  std::copy(iv.begin(), iv.end(), nonce.begin());
  Bytes plaintext;
  plaintext.reserve(ciphertext.size() >= kTagSize ? ciphertext.size() - kTagSize : 0);
  const auto ok = ferrobase::libsignal::crypto::crypto_provider().aes256_gcm_decrypt(
      key.bytes, nonce, associated_data, ciphertext, plaintext);
  if (!ok) {
    core::wipe(plaintext);
    return std::unexpected(fmt::format("AES-GCM decrypt failed: {}", ok.error().message()));
  }
  return plaintext;
}

MediaRetryResult::Kind result_of_error_code(const std::optional<std::string_view>& code) noexcept {
  using Kind = MediaRetryResult::Kind;
  if (!code) return Kind::Failed;
  std::string_view digits = *code;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Kind::Failed;
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return Kind::Failed;
  // A signed 32-bit value: any text out of that range does not parse.
  if (magnitude > (negative ? 2147483648ULL : 2147483647ULL)) return Kind::Failed;
  if (negative) return Kind::Failed;
  if (magnitude == 2) return Kind::FailedCode2;
  if (magnitude == 3) return Kind::FailedCode3;
  return Kind::Failed;
}

std::expected<MediaRetryResult, std::string> parse_notification(const binary::Node& notification,
                                                                ByteView media_key) {
  const auto id = notification.attr_str("id");
  if (!id) return std::unexpected(std::string("notification missing 'id' attribute"));
  const std::string id_text = id->str();
  const auto* children = notification.children();
  if (children == nullptr)
    return std::unexpected(std::string("notification has neither <error> nor <encrypt> child"));

  if (const auto* error = binary::child_by_tag(notification, "error")) {
    const auto code = error->attr_str("code");
    std::optional<std::string_view> code_text;
    if (code) code_text = code->view();
    return mr_result(result_of_error_code(code_text));
  }
  const auto* encrypt = binary::child_by_tag(notification, "encrypt");
  if (encrypt == nullptr)
    return std::unexpected(std::string("notification has neither <error> nor <encrypt> child"));
  const Bytes* enc_p = mr_bytes_content(binary::child_by_tag(*encrypt, "enc_p"));
  if (enc_p == nullptr) return std::unexpected(std::string("missing enc_p in encrypt node"));
  const Bytes* enc_iv = mr_bytes_content(binary::child_by_tag(*encrypt, "enc_iv"));
  if (enc_iv == nullptr) return std::unexpected(std::string("missing enc_iv in encrypt node"));

  auto plaintext = decrypt_notification(media_key, mr_view(id_text), *enc_iv, *enc_p);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  auto outcome = ferroschema::read_media_retry_notification(*plaintext, id_text);
  core::wipe(*plaintext);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  switch (outcome->kind) {
    case ferroschema::MediaRetryOutcome::Kind::success:
      return MediaRetryResult{MediaRetryResult::Kind::Success, std::move(outcome->direct_path)};
    case ferroschema::MediaRetryOutcome::Kind::result_2:
      return mr_result(MediaRetryResult::Kind::FailedCode2);
    case ferroschema::MediaRetryOutcome::Kind::result_3:
      return mr_result(MediaRetryResult::Kind::FailedCode3);
    case ferroschema::MediaRetryOutcome::Kind::general_error:
      break;
  }
  return mr_result(MediaRetryResult::Kind::Failed);
}

}  // namespace ferrule::message::media_retry
