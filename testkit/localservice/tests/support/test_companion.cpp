#include "testkit/localservice/tests/support/test_companion.h"

#include <algorithm>
#include <memory>
#include <variant>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "ferrule/ferroschema/src/login_payload.h"
#include "testkit/localservice/digests.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/pairing_stanzas.h"
#include "testkit/localservice/qr_text.h"

namespace testkit::localservice::e2e {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
namespace curve = ferrule::ferrobase::libsignal::crypto;

ByteView view_of(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  randombytes_buf(out.data(), count);
  return out;
}

Jid user_server() {
  return Jid::parse(ferrule::ferrobase::binary::jid::kUserServer).value();
}

Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Node bytes_node(std::string_view tag, Bytes content) {
  return NodeBuilder(tag).bytes(std::move(content)).build();
}

std::string account_jid(std::uint64_t phone) {
  return std::to_string(phone) + "@" + std::string(ferrule::ferrobase::binary::jid::kUserServer);
}

std::optional<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView plain) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
  Bytes sealed(plain.size() + 16);
  int written = 0;
  int tail = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), sealed.data(), &written, plain.data(), static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), sealed.data() + written, &tail) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size()) == 1;
  if (!ok) return std::nullopt;
  return sealed;
}

}  // namespace

TestCompanion::TestCompanion(const KeySource& keys)
    : noise_(keys.dh_pair("companion-noise")),
      identity_(keys.dh_pair("companion-identity")),
      ephemeral_(keys.dh_pair("companion-ephemeral")),
      adv_secret_(keys.secret("companion-adv")) {}

ferrule::ferrobase::noise::NoiseKeyPair TestCompanion::noise_keys() const {
  return ferrule::ferrobase::noise::NoiseKeyPair(noise_.public_key, noise_.private_key);
}

Bytes TestCompanion::registration_payload() const {
  ferrule::ferroschema::LoginDevice device;
  device.identity_public_key = identity_.public_key;
  device.registration_id = 4242;
  const auto encoded = ferrule::ferroschema::encode_login_payload(device);
  return Bytes(encoded.begin(), encoded.end());
}

Bytes TestCompanion::login_payload(std::uint64_t phone, std::uint32_t device_number) {
  ferrule::ferroschema::LoginDevice device;
  device.phone_user = std::to_string(phone);
  device.device = device_number;
  const auto encoded = ferrule::ferroschema::encode_login_payload(device);
  return Bytes(encoded.begin(), encoded.end());
}

std::string TestCompanion::qr_text(std::string ref) const {
  return format_qr_text({.ref = std::move(ref), .noise_key = noise_.public_key, .identity_key = identity_.public_key,
                         .adv_secret = adv_secret_, .platform = '3'});
}

Node TestCompanion::acknowledge(const Node& request) {
  auto builder = NodeBuilder("iq");
  if (const auto* from = request.attrs.find("from"); from != nullptr && from->jid() != nullptr) {
    builder = std::move(builder).attr_jid("to", *from->jid());
  }
  return std::move(builder).attr("id", attr_of(request, "id").value_or("")).attr("type", "result").build();
}

std::expected<Node, std::string> TestCompanion::answer_pair_success(
    const Node& iq, const std::function<std::string(std::string)>& edit_details) const {
  const auto* success = pairing_stanzas::child_of(iq, "pair-success");
  if (success == nullptr) return std::unexpected(std::string("no <pair-success>"));
  const auto* container = pairing_stanzas::child_bytes(*success, "device-identity");
  if (container == nullptr) return std::unexpected(std::string("no <device-identity> bytes"));
  auto opened = ferrule::ferroschema::open_pairing_container(*container, adv_secret_);
  if (!opened) return std::unexpected("container: " + opened.error());
  const bool hosted = opened->device_type == ferrule::ferroschema::IdentityKind::hosted;
  const auto account_message =
      ferrule::ferroschema::account_signature_message(view_of(opened->details), identity_.public_key, hosted);
  Key32 account_key{};
  std::copy_n(opened->account_signature_key.begin(), 32, account_key.begin());
  curve::Signature account_signature{};
  std::copy_n(opened->account_signature.begin(), 64, account_signature.begin());
  if (!curve::verify_signature(curve::CurvePublicKey(account_key), view_of(account_message), account_signature)) {
    return std::unexpected(std::string("the account signature does not verify"));
  }
  if (edit_details) {
    ferrule::ferroschema::ADVSignedDeviceIdentity edited;
    if (!edited.ParseFromString(opened->signed_identity)) return std::unexpected(std::string("undecodable identity"));
    opened->details = edit_details(opened->details);
    edited.set_details(opened->details);
    opened->signed_identity = edited.SerializeAsString();
  }
  const auto device_message = ferrule::ferroschema::device_signature_message(
      view_of(opened->details), identity_.public_key, account_key, /*hosted=*/false);
  ferrule::ferrobase::libsignal::core::OsRandom random;
  const ByteView pieces[] = {view_of(device_message)};
  const auto signature = curve::xeddsa_sign(curve::CurvePrivateKey(identity_.private_key), pieces, random);
  auto countersigned = ferrule::ferroschema::add_device_signature(view_of(opened->signed_identity), signature);
  if (!countersigned) return std::unexpected("countersigning: " + countersigned.error());
  auto identity = NodeBuilder("device-identity")
                      .attr("key-index", std::to_string(opened->key_index))
                      .bytes(to_bytes(*countersigned))
                      .build();
  return NodeBuilder("iq")
      .attr_jid("to", user_server())
      .attr("id", attr_of(iq, "id").value_or(""))
      .attr("type", "result")
      .children({NodeBuilder("pair-device-sign").children({std::move(identity)}).build()})
      .build();
}

Node TestCompanion::companion_hello(std::string id, std::uint64_t phone, std::string_view code,
                                    std::string_view platform_display) {
  auto reg = NodeBuilder("link_code_companion_reg")
                 .attr("jid", account_jid(phone))
                 .attr("stage", "companion_hello")
                 .attr("should_show_push_notification", "true")
                 .children({bytes_node("link_code_pairing_wrapped_companion_ephemeral_pub",
                                       wrap_with_code(ephemeral_.public_key, code)),
                            bytes_node("companion_server_auth_key_pub",
                                       Bytes(noise_.public_key.begin(), noise_.public_key.end())),
                            bytes_node("companion_platform_id", to_bytes("1")),
                            bytes_node("companion_platform_display", to_bytes(platform_display)),
                            bytes_node("link_code_pairing_nonce", Bytes{0x00})})
                 .build();
  return NodeBuilder("iq")
      .attr("xmlns", "md")
      .attr("type", "set")
      .attr_jid("to", user_server())
      .attr("id", id)
      .children({std::move(reg)})
      .build();
}

std::expected<Node, std::string> TestCompanion::companion_finish(std::string id, std::uint64_t phone,
                                                                 const Node& notification, std::string_view code) {
  const auto* reg = pairing_stanzas::child_of(notification, "link_code_companion_reg");
  if (reg == nullptr) return std::unexpected(std::string("no <link_code_companion_reg>"));
  const auto* wrapped = pairing_stanzas::child_bytes(*reg, "link_code_pairing_wrapped_primary_ephemeral_pub");
  const auto* primary_identity = pairing_stanzas::child_bytes(*reg, "primary_identity_pub");
  const auto* ref = pairing_stanzas::child_bytes(*reg, "link_code_pairing_ref");
  if (wrapped == nullptr || primary_identity == nullptr || primary_identity->size() != 32 || ref == nullptr) {
    return std::unexpected(std::string("primary_hello lacks a key or its ref"));
  }
  auto primary_ephemeral = unwrap_with_code(*wrapped, code);
  if (!primary_ephemeral) return std::unexpected(primary_ephemeral.error().message());
  Key32 ephemeral_secret{};
  Key32 identity_secret{};
  if (crypto_scalarmult_curve25519(ephemeral_secret.data(), ephemeral_.private_key.data(), primary_ephemeral->data()) != 0 ||
      crypto_scalarmult_curve25519(identity_secret.data(), identity_.private_key.data(), primary_identity->data()) != 0) {
    return std::unexpected(std::string("key agreement failed"));
  }
  const auto bundle_random = random_bytes(32);
  Bytes material(ephemeral_secret.begin(), ephemeral_secret.end());
  material.insert(material.end(), identity_secret.begin(), identity_secret.end());
  material.insert(material.end(), bundle_random.begin(), bundle_random.end());
  const auto adv = hkdf_sha256(material, {}, bytes_of("adv_secret"), 32);
  Bytes bundle(identity_.public_key.begin(), identity_.public_key.end());
  bundle.insert(bundle.end(), primary_identity->begin(), primary_identity->end());
  bundle.insert(bundle.end(), bundle_random.begin(), bundle_random.end());
  const auto salt = random_bytes(32);
  const auto key = hkdf_sha256(ephemeral_secret, salt, bytes_of("link_code_pairing_key_bundle_encryption_key"), 32);
  const auto nonce = random_bytes(12);
  const auto sealed = aes_gcm_seal(key, nonce, bundle);
  if (!sealed) return std::unexpected(std::string("AES-GCM failed"));
  Bytes wrapped_bundle = salt;
  wrapped_bundle.insert(wrapped_bundle.end(), nonce.begin(), nonce.end());
  wrapped_bundle.insert(wrapped_bundle.end(), sealed->begin(), sealed->end());
  std::copy_n(adv.begin(), 32, adv_secret_.begin());
  auto finish = NodeBuilder("link_code_companion_reg")
                    .attr("jid", account_jid(phone))
                    .attr("stage", "companion_finish")
                    .children({bytes_node("link_code_pairing_wrapped_key_bundle", std::move(wrapped_bundle)),
                               bytes_node("companion_identity_public",
                                          Bytes(identity_.public_key.begin(), identity_.public_key.end())),
                               bytes_node("link_code_pairing_ref", *ref)})
                    .build();
  return NodeBuilder("iq")
      .attr("xmlns", "md")
      .attr("type", "set")
      .attr_jid("to", user_server())
      .attr("id", id)
      .children({std::move(finish)})
      .build();
}

std::optional<Bytes> pairing_ref_of(const Node& answer) {
  const auto* reg = pairing_stanzas::child_of(answer, "link_code_companion_reg");
  if (reg == nullptr) return std::nullopt;
  const auto* ref = pairing_stanzas::child_bytes(*reg, "link_code_pairing_ref");
  if (ref == nullptr) return std::nullopt;
  return *ref;
}

}  // namespace testkit::localservice::e2e
