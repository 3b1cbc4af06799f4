// The record-level checks of pairing and of a peer companion's signed identity.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <optional>
#include <string>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::hex_of;
using testing::span_of;

const std::string kSecret(32, '\x11');
const std::string kAccountKey(32, 'A');
const std::string kAccountSignature(64, 'S');

std::string hmac_of(const std::string& key, const std::string& data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &len);
  return {reinterpret_cast<const char*>(mac.data()), len};
}

std::string details_bytes(bool with_key_index, bool hosted = false) {
  ADVDeviceIdentity details;
  details.set_raw_id(7);
  details.set_timestamp(1'700'000'000);
  if (with_key_index) details.set_key_index(3);
  if (hosted) details.set_device_type(HOSTED);
  return details.SerializeAsString();
}

std::string signed_identity_bytes(const std::string& details, std::size_t key_size = 32,
                                  std::size_t sig_size = 64) {
  ADVSignedDeviceIdentity identity;
  identity.set_details(details);
  identity.set_account_signature_key(std::string(key_size, 'A'));
  identity.set_account_signature(std::string(sig_size, 'S'));
  return identity.SerializeAsString();
}

std::string container(const std::string& signed_identity, int account_type = -1, bool corrupt = false) {
  ADVHmacContainer c;
  c.set_details(signed_identity);
  std::string input = signed_identity;
  if (account_type >= 0) c.set_account_type(static_cast<ADVAccountType>(account_type));
  if (account_type == 1) input = std::string("\x06\x05", 2) + input;
  std::string mac = hmac_of(kSecret, input);
  if (corrupt) mac[0] = static_cast<char>(mac[0] ^ 1);
  c.set_hmac(mac);
  return c.SerializeAsString();
}

TEST(PairingContainerTest, AcceptsAndReturnsTheIdentity) {
  const std::string identity = signed_identity_bytes(details_bytes(true, true));
  for (const int account_type : {-1, 0, 1}) {
    SCOPED_TRACE(account_type);
    const auto r = open_pairing_container(span_of(container(identity, account_type)), span_of(kSecret));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->signed_identity, identity);
    EXPECT_EQ(r->key_index, 3U);
    EXPECT_EQ(r->account_signature_key, kAccountKey);
    EXPECT_EQ(r->account_signature, kAccountSignature);
    EXPECT_EQ(r->device_type, IdentityKind::hosted);
    EXPECT_EQ(r->account_type.has_value(), account_type >= 0);
  }
}

TEST(PairingContainerTest, Failures) {
  ADVHmacContainer no_details;
  no_details.set_hmac("x");
  ADVHmacContainer no_hmac;
  no_hmac.set_details("x");
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"missing details", no_details.SerializeAsString(), "HMAC container missing details"},
      {"missing hmac", no_hmac.SerializeAsString(), "HMAC container missing hmac"},
      {"wrong hmac", container(signed_identity_bytes(details_bytes(true)), -1, true),
       "ADV signed-device-identity HMAC verification failed"},
      // Signed as a standard account but marked hosted: the prefix changes the input.
      {"hosted prefix",
       [] {
         ADVHmacContainer c;
         c.ParseFromString(container(signed_identity_bytes(details_bytes(true)), 0));
         c.set_account_type(ADV_ACCOUNT_TYPE_1);
         return c.SerializeAsString();
       }(),
       "ADV signed-device-identity HMAC verification failed"},
      {"identity without details", container(ADVSignedDeviceIdentity().SerializeAsString()),
       "ADVSignedDeviceIdentity missing details"},
      {"details without key index", container(signed_identity_bytes(details_bytes(false))),
       "ADVDeviceIdentity missing key_index"},
      {"short account key", container(signed_identity_bytes(details_bytes(true), 31)),
       "ADVSignedDeviceIdentity account signature key is not 32 bytes"},
      {"short account signature", container(signed_identity_bytes(details_bytes(true), 32, 63)),
       "ADVSignedDeviceIdentity account signature is not 64 bytes"},
      // A truncated field at each of the three layers: a length of 5 with no
      // bytes after it, or (field 1 of the details is a number) a key with no
      // value.
      {"undecodable container", "\x0A\x05", "HMAC container does not decode: unexpected end of buffer"},
      {"undecodable signed identity", container("\x0A\x05"),
       "ADVSignedDeviceIdentity does not decode: unexpected end of buffer"},
      {"undecodable details", container(signed_identity_bytes("\x08")),
       "ADVDeviceIdentity does not decode: unexpected end of buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = open_pairing_container(span_of(c.bytes), span_of(kSecret));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  const std::string garbage = "\x0A\x05";
  EXPECT_FALSE(open_pairing_container(span_of(garbage), span_of(kSecret)).has_value());
}

TEST(PairingContainerTest, SignatureMessages) {
  const std::string details = "DD";
  const std::string device_key = "K";
  const std::string account_key = "A";
  EXPECT_EQ(hex_of(account_signature_message(span_of(details), span_of(device_key), false)),
            "06 00 44 44 4B");
  EXPECT_EQ(hex_of(account_signature_message(span_of(details), span_of(device_key), true)), "06 05 44 44 4B");
  EXPECT_EQ(
      hex_of(device_signature_message(span_of(details), span_of(device_key), span_of(account_key), false)),
      "06 01 44 44 4B 41");
  EXPECT_EQ(
      hex_of(device_signature_message(span_of(details), span_of(device_key), span_of(account_key), true)),
      "06 06 44 44 4B 41");
}

TEST(PairingContainerTest, DeviceSignatureReplacesAndReencodes) {
  ADVSignedDeviceIdentity identity;
  identity.set_details("d");
  identity.set_device_signature("old");
  const std::string signature(64, 'Z');
  const auto r = add_device_signature(span_of(identity.SerializeAsString()), span_of(signature));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(hex_of(*r), hex_of(std::string("\x0A\x01\x64\x22\x40", 5) + signature));
  const std::string bad = "\x08";
  const auto failed = add_device_signature(span_of(bad), span_of(signature));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("ADVSignedDeviceIdentity does not decode: ")) << failed.error();
}

TEST(PeerIdentityTest, Checks) {
  const std::string details = details_bytes(true, true);
  auto make = [&](std::optional<std::string> key, std::size_t account_sig, std::size_t device_sig,
                  std::string d = "") {
    ADVSignedDeviceIdentity identity;
    identity.set_details(d.empty() ? details : d);
    if (key) identity.set_account_signature_key(*key);
    if (account_sig) identity.set_account_signature(std::string(account_sig, 'S'));
    if (device_sig) identity.set_device_signature(std::string(device_sig, 'T'));
    return identity.SerializeAsString();
  };
  const std::string held(32, 'H');
  using E = PeerIdentityError;
  struct Case {
    const char* name;
    std::string bytes;
    bool with_held;
    std::optional<E> error;
    std::string account_key;
  };
  const Case cases[] = {
      {"record key", make(kAccountKey, 64, 64), true, std::nullopt, kAccountKey},
      {"empty key falls back", make(std::string(), 64, 64), true, std::nullopt, held},
      {"absent key falls back", make(std::nullopt, 64, 64), true, std::nullopt, held},
      {"no key at all", make(std::nullopt, 64, 64), false, E::missing_account_key, ""},
      {"short record key", make(std::string(31, 'A'), 64, 64), true, E::bad_account_key, ""},
      {"63-byte account signature", make(kAccountKey, 63, 64), true, E::bad_signature_size, ""},
      {"missing device signature", make(kAccountKey, 64, 0), true, E::missing_field, ""},
      {"details with a bad key index", make(kAccountKey, 64, 64, std::string("\x1A\x00", 2)), true,
       E::undecodable_details, ""},
      {"undecodable record", "\x0A\x09", true, E::undecodable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r =
        check_peer_identity(span_of(c.bytes), c.with_held ? std::optional(span_of(held)) : std::nullopt);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->account_key, c.account_key);
    EXPECT_EQ(r->details, details);
    EXPECT_EQ(r->key_index, 3U);
    EXPECT_EQ(r->raw_id, 7U);
    EXPECT_EQ(r->device_type, IdentityKind::hosted);
    EXPECT_FALSE(r->account_type.has_value());
  }
}

}  // namespace
}  // namespace ferrule::ferroschema
