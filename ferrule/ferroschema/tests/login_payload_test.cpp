// The login payload in its two forms, byte for byte where the protocol fixes the bytes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/src/login_payload.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::bytes_of;
using testing::hex_of;

LoginDevice linked_device() {
  LoginDevice device;
  device.phone_user = "15551234567";
  device.device = 3;
  device.login_counter = 7;
  return device;
}

LoginDevice new_device() {
  LoginDevice device;
  device.registration_id = 1;
  device.signed_pre_key_id = 1;
  device.identity_public_key.fill(0x11);
  device.signed_pre_key_public.fill(0x22);
  device.signed_pre_key_signature.fill(0x33);
  DeviceProps props;
  props.set_os("Orvo");
  fill_default_history_sync_config(*props.mutable_history_sync_config());
  device.device_props = encode_ordered(props);
  return device;
}

// Walks the top-level keys of an encoded message (varint, fixed32 and length-delimited only).
std::vector<std::uint32_t> top_level_fields(const std::string& bytes) {
  std::vector<std::uint32_t> fields;
  std::size_t i = 0;
  auto varint = [&]() {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<std::uint8_t>(bytes.at(i++));
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  };
  while (i < bytes.size()) {
    const auto key = varint();
    fields.push_back(static_cast<std::uint32_t>(key >> 3));
    switch (key & 7) {
      case 0: varint(); break;
      case 5: i += 4; break;
      case 2: i += varint(); break;
      default: ADD_FAILURE() << "unexpected wire type"; return fields;
    }
  }
  return fields;
}

TEST(LoginPayloadTest, DefaultUserAgentBytes) {
  LoginPayload payload;
  build_login_payload(linked_device(), payload);
  EXPECT_EQ(hex_of(encode_ordered(payload.user_agent())),
            hex_of(bytes_of("08 0E 12 0B 08 02 10 B8 17 18 82 A0 BC F2 03 1A 03 30 30 30 22 03 30 30 30"
                            " 2A 05 30 2E 31 2E 30 32 00 3A 07 44 65 73 6B 74 6F 70 42 05 30 2E 31 2E 30"
                            " 50 00 5A 02 65 6E 62 02 55 53")));
}

TEST(LoginPayloadTest, LoginFormFieldOrderAndValues) {
  const std::string bytes = encode_login_payload(linked_device());
  EXPECT_EQ(top_level_fields(bytes), (std::vector<std::uint32_t>{1, 3, 5, 6, 12, 13, 18, 24, 33, 41}));
  LoginPayload payload;
  build_login_payload(linked_device(), payload);
  EXPECT_EQ(payload.phone_number(), 15551234567ULL);
  EXPECT_EQ(payload.device(), 3U);
  EXPECT_EQ(payload.login_counter(), 7);
  EXPECT_FALSE(payload.flag_3());
  EXPECT_TRUE(payload.flag_33());
  EXPECT_TRUE(payload.has_flag_41());
  EXPECT_FALSE(payload.flag_41());
  EXPECT_FALSE(payload.has_registration_data());
  // detail_6 is the four bytes 32 02 20 00; the flags and kinds are single bytes.
  EXPECT_NE(bytes.find(bytes_of("32 02 20 00 60 01 68 01")), std::string::npos);
  EXPECT_NE(bytes.find(bytes_of("88 02 01 C8 02 00")), std::string::npos);
}

TEST(LoginPayloadTest, ZeroesAreWrittenAndMaximumCounterTakesFiveBytes) {
  auto device = linked_device();
  device.device = 0;
  device.login_counter = 0;
  std::string bytes = encode_login_payload(device);
  EXPECT_NE(bytes.find(bytes_of("90 01 00 C0 01 00")), std::string::npos);
  device.login_counter = 2'147'483'647;
  bytes = encode_login_payload(device);
  EXPECT_NE(bytes.find(bytes_of("C0 01 FF FF FF FF 07")), std::string::npos);
}

TEST(LoginPayloadTest, PhoneNumberParsing) {
  struct Case {
    const char* user;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {{"15551234567", 15551234567ULL}, {"+49301234", 49301234ULL}, {"", std::nullopt},
                        {"+", std::nullopt}, {"12a4", std::nullopt}, {"123456789012345678901", std::nullopt},
                        {"18446744073709551615", 18446744073709551615ULL}, {"-1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_phone_number(c.user), c.number) << c.user;

  auto device = linked_device();
  device.phone_user = "12a4";
  LoginPayload payload;
  build_login_payload(device, payload);
  EXPECT_FALSE(payload.has_phone_number());
  EXPECT_TRUE(payload.has_device());
  EXPECT_TRUE(payload.has_login_counter());
}

TEST(LoginPayloadTest, RegistrationForm) {
  auto device = new_device();
  LoginPayload payload;
  build_login_payload(device, payload);
  EXPECT_FALSE(payload.has_phone_number());
  EXPECT_FALSE(payload.has_device());
  EXPECT_FALSE(payload.has_login_counter());
  EXPECT_FALSE(payload.has_flag_41());
  EXPECT_FALSE(payload.has_push_name()) << "an empty push name is not sent";
  ASSERT_TRUE(payload.has_flag_3() && payload.has_flag_33());
  EXPECT_FALSE(payload.flag_3());
  EXPECT_FALSE(payload.flag_33());
  const auto& reg = payload.registration_data();
  EXPECT_EQ(hex_of(reg.registration_id()), "00 00 00 01");
  EXPECT_EQ(hex_of(reg.key_type()), "05");
  EXPECT_EQ(reg.identity_key().size(), 32U);
  EXPECT_EQ(hex_of(reg.signed_pre_key_id()), "00 00 01");
  EXPECT_EQ(reg.signed_pre_key().size(), 32U);
  EXPECT_EQ(reg.signed_pre_key_signature().size(), 64U);
  EXPECT_EQ(reg.device_props(), device.device_props);

  const std::string text = "2.3000.1045368834";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  EXPECT_EQ(reg.version_hash(), std::string(reinterpret_cast<char*>(digest), length));

  device.push_name = "Ann";
  build_login_payload(device, payload);
  EXPECT_EQ(payload.push_name(), "Ann");
  device.signed_pre_key_id = 0x01ABCDEF;  // only the low 24 bits travel
  build_login_payload(device, payload);
  EXPECT_EQ(hex_of(payload.registration_data().signed_pre_key_id()), "AB CD EF");
}

TEST(LoginPayloadTest, IncludeFlagOffLeavesOutDetail) {
  auto device = linked_device();
  device.settings.include_detail = false;
  const std::string bytes = encode_login_payload(device);
  const auto fields = top_level_fields(bytes);
  EXPECT_EQ(std::count(fields.begin(), fields.end(), 6U), 0);
}

TEST(HistorySyncConfigTest, DefaultValueBytes) {
  HistorySyncConfig config;
  fill_default_history_sync_config(config);
  EXPECT_EQ(hex_of(encode_ordered(config)),
            hex_of(bytes_of("20 01 30 01 38 01 40 01 48 01 50 01 58 01 60 01 70 01 78 01 A8 01 01 B0 01 01")));
  config.Clear();
  config.set_support_newsletter(false);
  EXPECT_EQ(hex_of(encode_ordered(config)), "C8 01 00");
  config.Clear();
  config.add_supported_bot_channel_zbids("");
  EXPECT_EQ(hex_of(encode_ordered(config)), "BA 01 00");
}

}  // namespace
}  // namespace ferrule::ferroschema
