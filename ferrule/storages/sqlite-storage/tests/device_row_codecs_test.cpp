// The checked columns of the device row, the row <-> record conversions and
// the device-list JSON form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_codecs.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store::device::Device;
using ferrule::ferrobase::store::device::DeviceProps;
using ferrule::ferrobase::store::device::Jid;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::StoreError;
using namespace sqlite_store;
using ::testing::HasSubstr;

std::array<std::uint8_t, 32> codec_key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return key;
}

// [KEY MATERIAL]

TEST(DeviceRowCodecsTest, KeyMaterialMustHaveItsFixedLength) {
  EXPECT_TRUE(check_adv_secret_key(Bytes(32, 1)));
  EXPECT_TRUE(check_signed_pre_key_signature(Bytes(64, 1)));
  for (const std::size_t length : {0u, 31u, 33u}) {
    const auto key = check_adv_secret_key(Bytes(length, 1));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), StoreError::Kind::Validation);
    EXPECT_EQ(key.error().to_string(), "data validation failed: Invalid adv_secret_key length");
  }
  for (const std::size_t length : {63u, 65u}) {
    const auto signature = check_signed_pre_key_signature(Bytes(length, 1));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error().to_string(), "data validation failed: Invalid signed_pre_key_signature length");
  }
}

TEST(DeviceRowCodecsTest, AKeyPairColumnIsThePrivateKeyThenThePublicKey) {
  Bytes column(64);
  for (std::size_t i = 0; i < column.size(); ++i) column[i] = static_cast<std::uint8_t>(i);
  const auto pair = check_key_pair(column);
  ASSERT_TRUE(pair);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(pair->private_key[i], i) << i;
    EXPECT_EQ(pair->public_key[i], 32 + i) << i;
  }
  for (const std::size_t length : {0u, 32u, 63u, 65u}) {
    const auto wrong = check_key_pair(Bytes(length, 1));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), StoreError::Kind::Validation);
    EXPECT_EQ(wrong.error().to_string(), "data validation failed: Invalid KeyPair length: " + std::to_string(length));
  }
}

// [CERTIFICATE CHAIN]

TEST(DeviceRowCodecsTest, ServerCertChainIsIntermediateThenLeafAndRoundTrips) {
  // No numbers and no flag: two 34-byte fields, 72 bytes in all.
  const ServerCertChain bare{.intermediate = {codec_key_of(8), 0, 0}, .leaf = {codec_key_of(7), 0, 0}, .verified = false};
  Bytes expected = {0x0a, 0x22, 0x0a, 0x20};
  expected.insert(expected.end(), 32, 8);
  expected.insert(expected.end(), {0x12, 0x22, 0x0a, 0x20});
  expected.insert(expected.end(), 32, 7);
  EXPECT_EQ(encode_server_cert_chain(bare), expected);

  // Numbers as varints, the flag last.
  const ServerCertChain chain{.intermediate = {codec_key_of(8), 300, 0}, .leaf = {codec_key_of(7), 1, 0xffff'ffff'ffff'ffffULL}, .verified = true};
  const Bytes encoded = encode_server_cert_chain(chain);
  ASSERT_EQ(encoded.size(), 2 + 37 + 2 + 47 + 2u);
  EXPECT_EQ(Bytes(encoded.begin() + 36, encoded.begin() + 39), (Bytes{0x10, 0xac, 0x02}));
  EXPECT_EQ(Bytes(encoded.end() - 2, encoded.end()), (Bytes{0x18, 0x01}));
  const auto decoded = decode_server_cert_chain(encoded);
  ASSERT_TRUE(decoded) << source_text(decoded.error());
  EXPECT_EQ(*decoded, chain);
  EXPECT_EQ(decode_server_cert_chain(expected).value(), bare);
}

Bytes certificate_field(std::uint8_t tag, std::size_t key_size, std::uint8_t fill) {
  Bytes out = {tag, static_cast<std::uint8_t>(key_size + 2), 0x0a, static_cast<std::uint8_t>(key_size)};
  out.insert(out.end(), key_size, fill);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(DeviceRowCodecsTest, ServerCertChainDecodeFailuresNameTheirCause) {
  const Bytes intermediate = certificate_field(0x0a, 32, 1);
  const Bytes leaf = certificate_field(0x12, 32, 2);
  Bytes deep;
  for (int i = 0; i < 101; ++i) deep.push_back(0x23);  // field 4, start group
  const struct {
    const char* name;
    Bytes bytes;
    const char* source;
  } cases[] = {
      {"empty", {}, "server_cert_chain.intermediate missing"},
      {"leaf only", leaf, "server_cert_chain.intermediate missing"},
      // Missing certificates are reported before key lengths.
      {"short intermediate, no leaf", certificate_field(0x0a, 31, 1), "server_cert_chain.leaf missing"},
      {"short intermediate key", join({certificate_field(0x0a, 31, 1), leaf}), "noise_cert.key: expected 32 bytes, got 31"},
      {"long leaf key", join({intermediate, certificate_field(0x12, 33, 2)}), "noise_cert.key: expected 32 bytes, got 33"},
      {"empty intermediate", join({Bytes{0x0a, 0x00}, leaf}), "noise_cert.key: expected 32 bytes, got 0"},
      {"truncated", join({intermediate, Bytes{0x12, 0x22, 0x0a}}), "unexpected end of buffer"},
      {"flag as bytes", join({intermediate, leaf, Bytes{0x1a, 0x00}}), "wire type mismatch on field 3: expected 0, got 2"},
      {"certificate as varint", join({Bytes{0x08, 0x01}, leaf}), "wire type mismatch on field 1: expected 2, got 0"},
      {"key as varint", join({Bytes{0x0a, 0x02, 0x08, 0x01}, leaf}), "wire type mismatch on field 1: expected 2, got 0"},
      {"number as bytes", join({Bytes{0x0a, 0x02, 0x12, 0x00}, leaf}), "wire type mismatch on field 2: expected 0, got 2"},
      {"field number 0", join({intermediate, leaf, Bytes{0x00, 0x00}}), "invalid field number"},
      {"wire type 6", join({intermediate, leaf, Bytes{0x26}}), "invalid wire type: 6"},
      {"wire type 7", join({intermediate, leaf, Bytes{0x27}}), "invalid wire type: 7"},
      {"stray end group", join({intermediate, leaf, Bytes{0x24}}), "invalid wire type: 4"},
      {"eleven-byte varint",
       join({intermediate, leaf, Bytes{0x20, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}}),
       "varint exceeded maximum length of 10 bytes"},
      {"groups 101 deep", join({intermediate, leaf, deep}), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_server_cert_chain(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().kind(), StoreError::Kind::Serialization) << c.name;
    EXPECT_EQ(source_text(decoded.error()), c.source) << c.name;
  }
}

TEST(DeviceRowCodecsTest, ServerCertChainSkipsUnknownFieldsAndMergesRepeatedCertificates) {
  const Bytes intermediate = certificate_field(0x0a, 32, 1);
  const Bytes leaf = certificate_field(0x12, 32, 2);
  // Field 4 as varint, bytes, fixed64, fixed32 and a group; the certificate
  // with an unknown field 9 inside.
  const Bytes unknown = {0x20, 0x05, 0x22, 0x01, 0x00, 0x21, 0, 0, 0, 0, 0, 0, 0, 0,
                         0x25, 0, 0, 0, 0, 0x23, 0x08, 0x01, 0x24};
  // A second leaf occurrence sets only not_after: the key and not_before stay.
  const Bytes leaf_again = {0x12, 0x04, 0x18, 0x07, 0x48, 0x01};
  Bytes first_leaf = certificate_field(0x12, 32, 2);
  first_leaf[1] += 2;
  first_leaf.insert(first_leaf.end(), {0x10, 0x03});
  const auto decoded = decode_server_cert_chain(join({unknown, intermediate, first_leaf, leaf_again, Bytes{0x18, 0x02}}));
  ASSERT_TRUE(decoded) << source_text(decoded.error());
  EXPECT_EQ(decoded->intermediate.key, codec_key_of(1));
  EXPECT_EQ(decoded->leaf.key, codec_key_of(2));
  EXPECT_EQ(decoded->leaf.not_before, 3u);
  EXPECT_EQ(decoded->leaf.not_after, 7u);
  EXPECT_TRUE(decoded->verified);
  EXPECT_FALSE(decode_server_cert_chain(join({intermediate, leaf, Bytes{0x18, 0x00}}))->verified);
}

TEST(DeviceRowCodecsTest, AnUndecodableChainIsDroppedWithAWarningNamingItsSize) {
  EXPECT_EQ(load_server_cert_chain(std::nullopt, 1), std::nullopt);
  StoreLogCapture log;
  EXPECT_EQ(load_server_cert_chain(Bytes{}, 9), std::nullopt);
  EXPECT_EQ(load_server_cert_chain(Bytes{0x0a, 0x05, 0x01}, 9), std::nullopt);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "warning device 9 server_cert_chain blob (0 bytes) failed to decode: serialization/deserialization error; "
            "dropping cache, next connect will use XX\n");
  EXPECT_THAT(lines[1], HasSubstr("device 9 server_cert_chain blob (3 bytes) failed to decode"));
}

// [CLIENT EXPIRATION]

TEST(DeviceRowCodecsTest, ServerClientExpirationReadsBothFormsAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool parses;
  };
  for (const auto& c : {Case{R"({"expires_at":1700000000,"version":[2,3000,1]})", true},
                        Case{R"({"version":[2,3000,1],"other":{"x":[1]},"expires_at":-5})", true},
                        Case{R"([1700000000,[2,3000,1]] )", true},
                        Case{"", false},
                        Case{R"({"version":[2,3000,1]})", false},
                        Case{R"({"expires_at":1,"version":[2,3000]})", false},
                        Case{R"({"expires_at":1,"version":[2,3000,1,4]})", false},
                        Case{R"({"expires_at":1,"version":[2,-3000,1]})", false},
                        Case{R"({"expires_at":1,"version":[2,4294967296,1]})", false},
                        Case{R"({"expires_at":9223372036854775808,"version":[2,3000,1]})", false},
                        Case{R"({"expires_at":1,"expires_at":2,"version":[2,3000,1]})", false},
                        Case{R"({"expires_at":1,"version":[2,3000,1]} x)", false}}) {
    EXPECT_EQ(parse_server_client_expiration(std::string(c.text)).has_value(), c.parses) << c.text;
  }
  const auto parsed = parse_server_client_expiration(std::string(R"({"expires_at":1700000000,"version":[2,3000,1]})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->expires_at, 1700000000);
  EXPECT_EQ(parsed->version, (std::array<std::uint32_t, 3>{2, 3000, 1}));
  EXPECT_EQ(parse_server_client_expiration(std::nullopt), std::nullopt);
  // What the writer produces reads back.
  const ServerClientExpiration notice{-9223372036854775807LL - 1, {0, 4294967295u, 7}};
  EXPECT_EQ(parse_server_client_expiration(encode_server_client_expiration(notice)), notice);
}

// [WHOLE ROW]

ferrule::ferroschema::ADVSignedDeviceIdentity signed_identity() {
  ferrule::ferroschema::ADVSignedDeviceIdentity out;
  out.set_details("details");
  out.set_account_signature_key(std::string(32, 'k'));
  out.set_account_signature(std::string(64, 's'));
  out.set_device_signature(std::string(64, 'd'));
  return out;
}

Device paired_device() {
  ferrule::ferrobase::support::ManualClock clock;
  std::array<std::uint8_t, 32> seed{};
  seed.fill(4);
  ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
  Device device = Device::create(random, clock);
  device.pn = Jid::parse("15551234567@u.zaravuzu.net").value();
  device.lid = Jid::parse("100000000000001:3@lid").value();
  device.account = std::make_shared<const ferrule::ferroschema::ADVSignedDeviceIdentity>(signed_identity());
  device.push_name = "Ada";
  device.app_version_primary = 4'000'000'000u;  // above the signed 32-bit range
  device.app_version_tertiary = 4'294'967'295u;
  device.app_version_last_fetched_ms = 1'767'225'600'123;
  device.edge_routing_info = Bytes{1, 2, 3};
  device.props_hash = "hash";
  device.next_pre_key_id = 812;
  device.first_unupload_pre_key_id = 800;
  device.server_has_prekeys = true;
  device.nct_salt = Bytes{9};
  device.server_cert_chain = ServerCertChain{{codec_key_of(8), 1, 2}, {codec_key_of(7), 3, 4}, true};
  device.login_counter = 5;
  device.lid_migrated = true;
  device.read_receipts_disabled = true;
  device.server_client_expiration = ServerClientExpiration{-5, {2, 3000, 1023}};
  return device;
}

TEST(DeviceRowConversionTest, ARecordBecomesItsRowAndComesBack) {
  const Device device = paired_device();
  const DeviceRow row = device_row_from(device, 7);
  EXPECT_EQ(row.id, 7);
  EXPECT_EQ(row.pn, "15551234567@u.zaravuzu.net");
  EXPECT_EQ(row.lid, "100000000000001:3@lid");
  const struct {
    const Bytes* column;
    const ferrule::ferrobase::store::device::KeyPair* pair;
  } keys[] = {{&row.noise_key, &device.noise_key},
              {&row.identity_key, &device.identity_key},
              {&row.signed_pre_key, &device.signed_pre_key}};
  for (const auto& key : keys) {
    ASSERT_EQ(key.column->size(), 64u);
    EXPECT_TRUE(std::equal(key.pair->private_key.bytes.begin(), key.pair->private_key.bytes.end(), key.column->begin()));
    EXPECT_TRUE(std::equal(key.pair->public_key.begin(), key.pair->public_key.end(), key.column->begin() + 32));
  }
  // The identity's four byte fields, keys 10, 18, 26 and 34.
  Bytes account = {0x0a, 0x07, 'd', 'e', 't', 'a', 'i', 'l', 's', 0x12, 0x20};
  account.insert(account.end(), 32, 'k');
  account.insert(account.end(), {0x1a, 0x40});
  account.insert(account.end(), 64, 's');
  account.insert(account.end(), {0x22, 0x40});
  account.insert(account.end(), 64, 'd');
  EXPECT_EQ(row.account, account);
  EXPECT_EQ(row.app_version_primary, static_cast<std::int32_t>(4'000'000'000u));
  EXPECT_EQ(row.app_version_tertiary, 4'294'967'295);
  EXPECT_EQ(row.server_client_expiration, R"({"expires_at":-5,"version":[2,3000,1023]})");
  EXPECT_EQ(row.server_cert_chain, encode_server_cert_chain(*device.server_cert_chain));

  const auto back = device_from_row(row, 7);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(*back == device);

  // Without the optional values: empty JID texts, NULL columns.
  Device bare = device;
  bare.pn.reset();
  bare.lid.reset();
  bare.account.reset();
  bare.edge_routing_info.reset();
  bare.props_hash.reset();
  bare.nct_salt.reset();
  bare.server_cert_chain.reset();
  bare.server_client_expiration.reset();
  const DeviceRow bare_row = device_row_from(bare, 7);
  EXPECT_EQ(bare_row.pn, "");
  EXPECT_EQ(bare_row.lid, "");
  EXPECT_FALSE(bare_row.account || bare_row.edge_routing_info || bare_row.props_hash || bare_row.nct_salt ||
               bare_row.server_cert_chain || bare_row.server_client_expiration);
  EXPECT_TRUE(device_from_row(bare_row, 7).value() == bare);
}

TEST(DeviceRowConversionTest, AFailingColumnFailsTheLoadInTheCheckingOrder) {
  const DeviceRow good = device_row_from(paired_device(), 1);
  const auto validation = [](std::string text) { return "data validation failed: " + std::move(text); };
  const struct {
    const char* name;
    std::function<void(DeviceRow&)> damage;
    StoreError::Kind kind;
    std::string text;
  } cases[] = {
      {"noise key 63", [](DeviceRow& r) { r.noise_key.pop_back(); }, StoreError::Kind::Validation,
       validation("Invalid KeyPair length: 63")},
      {"identity key 65", [](DeviceRow& r) { r.identity_key.push_back(0); }, StoreError::Kind::Validation,
       validation("Invalid KeyPair length: 65")},
      {"signed pre-key empty", [](DeviceRow& r) { r.signed_pre_key.clear(); }, StoreError::Kind::Validation,
       validation("Invalid KeyPair length: 0")},
      {"signature 63", [](DeviceRow& r) { r.signed_pre_key_signature.pop_back(); }, StoreError::Kind::Validation,
       validation("Invalid signed_pre_key_signature length")},
      {"secret 31", [](DeviceRow& r) { r.adv_secret_key.pop_back(); }, StoreError::Kind::Validation,
       validation("Invalid adv_secret_key length")},
      {"account", [](DeviceRow& r) { r.account = Bytes{0x0a, 0x05}; }, StoreError::Kind::Serialization,
       "serialization/deserialization error"},
      // The first failing check wins.
      {"key before signature",
       [](DeviceRow& r) {
         r.signed_pre_key_signature.clear();
         r.signed_pre_key.pop_back();
       },
       StoreError::Kind::Validation, validation("Invalid KeyPair length: 63")},
      {"signature before secret",
       [](DeviceRow& r) {
         r.adv_secret_key.clear();
         r.signed_pre_key_signature.clear();
       },
       StoreError::Kind::Validation, validation("Invalid signed_pre_key_signature length")},
      {"secret before account",
       [](DeviceRow& r) {
         r.account = Bytes{0xff};
         r.adv_secret_key.clear();
       },
       StoreError::Kind::Validation, validation("Invalid adv_secret_key length")},
  };
  for (const auto& c : cases) {
    DeviceRow row = good;
    c.damage(row);
    const auto loaded = device_from_row(row, 1);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.name;
    EXPECT_EQ(loaded.error().to_string(), c.text) << c.name;
  }
  DeviceRow undecodable = good;
  undecodable.account = Bytes{0x0a, 0x05};
  EXPECT_EQ(source_text(device_from_row(undecodable, 1).error()), "unexpected end of buffer");
}

TEST(DeviceRowConversionTest, TolerableColumnsLoadAsAbsentOrZero) {
  const DeviceRow good = device_row_from(paired_device(), 1);
  const struct {
    const char* name;
    std::function<void(DeviceRow&)> change;
    std::function<bool(const Device&)> holds;
  } cases[] = {
      {"empty lid", [](DeviceRow& r) { r.lid.clear(); }, [](const Device& d) { return !d.lid && d.pn; }},
      {"unparsable pn", [](DeviceRow& r) { r.pn = "not a jid"; }, [](const Device& d) { return !d.pn && d.lid; }},
      {"random chain", [](DeviceRow& r) { r.server_cert_chain = Bytes{0x55, 0x13, 0x99, 0x02}; },
       [](const Device& d) { return !d.server_cert_chain; }},
      {"unreadable expiration", [](DeviceRow& r) { r.server_client_expiration = "{"; },
       [](const Device& d) { return !d.server_client_expiration; }},
      {"tertiary 2^32", [](DeviceRow& r) { r.app_version_tertiary = 4294967296; },
       [](const Device& d) { return d.app_version_tertiary == 0; }},
      {"tertiary -1", [](DeviceRow& r) { r.app_version_tertiary = -1; },
       [](const Device& d) { return d.app_version_tertiary == 0; }},
      {"tertiary 2^32-1", [](DeviceRow& r) { r.app_version_tertiary = 4294967295; },
       [](const Device& d) { return d.app_version_tertiary == 4294967295u; }},
      {"tertiary 0", [](DeviceRow& r) { r.app_version_tertiary = 0; },
       [](const Device& d) { return d.app_version_tertiary == 0; }},
  };
  for (const auto& c : cases) {
    DeviceRow row = good;
    c.change(row);
    const auto loaded = device_from_row(row, 1);
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().to_string();
    EXPECT_TRUE(c.holds(*loaded)) << c.name;
    EXPECT_EQ(loaded->push_name, "Ada") << c.name;  // the rest is read as usual
  }
}

TEST(DeviceRowConversionTest, ALoadedRecordCarriesTheDefaultDeviceProps) {
  Device device = paired_device();
  device.device_props.os = "Other";
  device.device_props.platform_code = 3;
  device.device_props.has_web_info = false;
  const auto loaded = device_from_row(device_row_from(device, 1), 1);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->device_props, DeviceProps{});
}

// [DEVICE LIST JSON]

TEST(DeviceRowCodecsTest, DeviceEntriesAreWrittenAsCompactJson) {
  EXPECT_EQ(serialize_device_entries({}), "[]");
  const std::vector<DeviceEntry> entries{{0, 3, false}, {12, std::nullopt, true}, {65535, 4294967295u, false}};
  EXPECT_EQ(serialize_device_entries(entries),
            R"([{"device_id":0,"key_index":3,"is_hosted":false},{"device_id":12,"key_index":null,"is_hosted":true},)"
            R"({"device_id":65535,"key_index":4294967295,"is_hosted":false}])");
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
