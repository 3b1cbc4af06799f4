#include "testkit/localservice/fake_phone_pair_code.h"

#include <array>
#include <string>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "testkit/localservice/digests.h"

namespace testkit::localservice {

namespace {

namespace schema = ferrule::ferroschema;

void resize(Bytes& bytes, std::optional<std::size_t> length) {
  if (length) bytes.resize(*length, 0);
}

}  // namespace

Bytes shaped_device_identity_container(const KeySource& keys, const ContainerShape& shape) {
  const auto account = keys.signing_key(shape.signing_label.value_or("account-identity"));

  schema::ADVDeviceIdentity identity;
  identity.set_raw_id(7);
  identity.set_timestamp(1'767'225'600);
  if (shape.key_index) identity.set_key_index(*shape.key_index);
  if (shape.account_kind) identity.set_account_type(static_cast<schema::ADVIdentityKind>(*shape.account_kind));
  if (shape.identity_kind) identity.set_device_type(static_cast<schema::ADVIdentityKind>(*shape.identity_kind));
  const auto details = identity.SerializeAsString();

  const bool hosted_identity = shape.account_hosted_prefix.value_or(shape.identity_kind == 1U);
  const std::array<std::uint8_t, 2> account_prefix = {0x06, static_cast<std::uint8_t>(hosted_identity ? 0x05 : 0x00)};
  auto signature = account.sign(concat({account_prefix, bytes_of(details), shape.companion_identity_key}));
  if (shape.corrupt_signature) signature[10] ^= 0x01;
  resize(signature, shape.signature_length);

  schema::ADVSignedDeviceIdentity signed_identity;
  signed_identity.set_details(details);
  signed_identity.set_account_signature_key(
      shape.account_key_override ? as_string(*shape.account_key_override) : as_string(account.montgomery_public));
  if (shape.signature_length != 0U) signed_identity.set_account_signature(as_string(signature));
  if (shape.stale_device_signature) signed_identity.set_device_signature(as_string(*shape.stale_device_signature));
  const auto signed_bytes = signed_identity.SerializeAsString();

  const std::array<std::uint8_t, 2> hosted_prefix = {0x06, 0x05};
  const auto hmac_input = shape.hmac_hosted_prefix.value_or(shape.container_kind == 1U) ? concat({hosted_prefix, bytes_of(signed_bytes)})
                                                     : concat({bytes_of(signed_bytes)});
  const auto mac = hmac_sha256(shape.adv_secret, hmac_input);
  Bytes hmac(mac.begin(), mac.end());
  if (shape.corrupt_hmac) hmac[0] ^= 0x80;
  resize(hmac, shape.hmac_length);

  schema::ADVHmacContainer container;
  if (!shape.omit_details) container.set_details(signed_bytes);
  if (!shape.omit_hmac) container.set_hmac(as_string(hmac));
  if (shape.container_kind) container.set_account_type(static_cast<schema::ADVAccountType>(*shape.container_kind));
  const auto text = container.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

}  // namespace testkit::localservice
