// The client payload of the device record: the registration form of a new
// record, the login form of a paired one, and the fields each form carries.
#include "ferrule/ferrobase/src/store/device/client_payload.h"

#include <gtest/gtest.h>

#include <string>

#include <openssl/evp.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/login.pb.h"

namespace ferrule::ferrobase::store::device {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::ChaChaRandom;
using ferrule::ferrobase::support::ManualClock;
namespace schema = ferrule::ferroschema;

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string md5_of(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Jid phone_jid(std::string_view user, std::uint16_t device) {
  Jid jid;
  jid.user = binary::CompactText(user);
  jid.server = JidServer::Pn;
  jid.device = device;
  return jid;
}

class ClientPayload : public ::testing::Test {
 protected:
  schema::LoginPayload payload_of(const Device& device) {
    schema::LoginPayload built;
    build_client_payload(device, built);
    const auto encoded = encode_client_payload(device);
    schema::LoginPayload decoded;
    EXPECT_TRUE(decoded.ParseFromArray(encoded.data(), static_cast<int>(encoded.size())));
    EXPECT_EQ(decoded.SerializeAsString(), built.SerializeAsString());
    return decoded;
  }

  ChaChaRandom random_{std::array<std::uint8_t, 32>{9}};
  ManualClock clock_;
  Device device_ = Device::create(random_, clock_);
};

TEST_F(ClientPayload, NewRecordSendsTheRegistrationForm) {
  const auto payload = payload_of(device_);
  ASSERT_TRUE(payload.has_registration_data());
  const auto& data = payload.registration_data();
  const auto id = device_.registration_id;
  EXPECT_EQ(data.registration_id(), (std::string{static_cast<char>(id >> 24), static_cast<char>(id >> 16),
                                                  static_cast<char>(id >> 8), static_cast<char>(id)}));
  EXPECT_EQ(data.key_type(), std::string(1, '\x05'));
  EXPECT_EQ(data.identity_key(), text_of(device_.identity_key.public_key));
  EXPECT_EQ(data.signed_pre_key_id(), std::string("\x00\x00\x01", 3));
  EXPECT_EQ(data.signed_pre_key(), text_of(device_.signed_pre_key.public_key));
  EXPECT_EQ(data.signed_pre_key_signature(), text_of(device_.signed_pre_key_signature));
  EXPECT_EQ(data.version_hash(), md5_of("2.3000.1045368834"));
  EXPECT_EQ(data.device_props(), device_.pairing_props->SerializeAsString());
  EXPECT_FALSE(payload.has_phone_number());
  EXPECT_FALSE(payload.has_device());
  EXPECT_FALSE(payload.has_push_name());
  EXPECT_FALSE(payload.flag_3());
  EXPECT_TRUE(payload.has_flag_33());
  EXPECT_FALSE(payload.flag_33());
  EXPECT_FALSE(payload.has_login_counter());
  EXPECT_EQ(payload.user_agent().app_version().tertiary(), 1045368834u);
  EXPECT_EQ(payload.user_agent().language(), device_.device_props.language);
}

TEST_F(ClientPayload, PushNameTravelsOnlyInTheRegistrationForm) {
  device_.push_name = "Ada";
  EXPECT_EQ(payload_of(device_).push_name(), "Ada");
  device_.pn = phone_jid("15551234567", 3);
  EXPECT_FALSE(payload_of(device_).has_push_name());
}

TEST_F(ClientPayload, PairedRecordSendsTheLoginForm) {
  device_.pn = phone_jid("15551234567", 3);
  device_.login_counter = 4;
  device_.device_props.login_flag = true;
  const auto payload = payload_of(device_);
  EXPECT_EQ(payload.phone_number(), 15551234567u);
  EXPECT_EQ(payload.device(), 3u);
  EXPECT_FALSE(payload.has_registration_data());
  EXPECT_TRUE(payload.flag_3());
  EXPECT_TRUE(payload.flag_33());
  EXPECT_EQ(payload.login_counter(), 4);
  EXPECT_TRUE(payload.has_flag_41());
  EXPECT_FALSE(payload.flag_41());
}

TEST_F(ClientPayload, PhoneUserThatIsNoNumberLeavesTheNumberOut) {
  for (const std::string_view user : {"1555x1234", "", "99999999999999999999", "+"}) {
    device_.pn = phone_jid(user, 2);
    const auto payload = payload_of(device_);
    EXPECT_FALSE(payload.has_phone_number()) << user;
    EXPECT_EQ(payload.device(), 2u) << user;
  }
  device_.pn = phone_jid("+4915", 1);
  EXPECT_EQ(payload_of(device_).phone_number(), 4915u);
}

TEST_F(ClientPayload, SignedPreKeyIdTravelsAsItsLowTwentyFourBits) {
  device_.signed_pre_key_id = 16777217;
  EXPECT_EQ(payload_of(device_).registration_data().signed_pre_key_id(), std::string("\x00\x00\x01", 3));
  device_.signed_pre_key_id = 0x0A0B0C;
  EXPECT_EQ(payload_of(device_).registration_data().signed_pre_key_id(), "\x0A\x0B\x0C");
}

TEST_F(ClientPayload, ClientPropertiesFillTheUserAgent) {
  device_.device_props.os = "Shell";
  device_.device_props.version = "1.2.3";
  device_.device_props.manufacturer = "Maker";
  device_.device_props.device_model = "Model 7";
  device_.device_props.language = "de";
  device_.device_props.country = "AT";
  device_.device_props.platform_code = 20;
  device_.device_props.has_web_info = false;
  const auto payload = payload_of(device_);
  const auto& agent = payload.user_agent();
  EXPECT_EQ(agent.kind_1(), 20);
  EXPECT_EQ(agent.text_5(), "1.2.3");
  EXPECT_EQ(agent.text_6(), "Maker");
  EXPECT_EQ(agent.text_7(), "Shell");
  EXPECT_EQ(agent.text_8(), "1.2.3");
  EXPECT_EQ(agent.text_9(), "Model 7");
  EXPECT_EQ(agent.language(), "de");
  EXPECT_EQ(agent.country(), "AT");
  EXPECT_FALSE(payload.has_detail_6());
  device_.device_props.device_model.reset();
  EXPECT_FALSE(payload_of(device_).user_agent().has_text_9());
}

TEST_F(ClientPayload, DefaultPropertiesGiveTheBaseUserAgentAndWebInfo) {
  const auto payload = payload_of(device_);
  const auto& agent = payload.user_agent();
  EXPECT_EQ(agent.kind_1(), 14);
  EXPECT_EQ(agent.app_version().primary(), 2U);
  EXPECT_EQ(agent.app_version().secondary(), 3000U);
  EXPECT_EQ(agent.app_version().tertiary(), 1'045'368'834U);
  EXPECT_EQ(agent.code_3(), "000");
  EXPECT_EQ(agent.code_4(), "000");
  EXPECT_EQ(agent.text_5(), "0.1.0");
  EXPECT_TRUE(agent.has_text_6());
  EXPECT_EQ(agent.text_6(), "");
  EXPECT_EQ(agent.text_7(), "Desktop");
  EXPECT_EQ(agent.text_8(), "0.1.0");
  EXPECT_FALSE(agent.has_text_9());
  EXPECT_EQ(agent.language(), "en");
  EXPECT_EQ(agent.country(), "US");
  ASSERT_TRUE(payload.has_detail_6());
  EXPECT_EQ(payload.detail_6().kind_4(), schema::LoginPayload::Detail6::KIND4_0);
  EXPECT_EQ(payload.kind_12(), schema::LoginPayload::KIND12_1);
  EXPECT_EQ(payload.kind_13(), schema::LoginPayload::KIND13_1);
}

TEST_F(ClientPayload, FetchedVersionChangesTheUserAgentAndTheBuildHash) {
  device_.app_version_primary = 2;
  device_.app_version_secondary = 3001;
  device_.app_version_tertiary = 7;
  const auto payload = payload_of(device_);
  EXPECT_EQ(payload.user_agent().app_version().secondary(), 3001u);
  EXPECT_EQ(payload.registration_data().version_hash(), md5_of("2.3001.7"));
}

}  // namespace
}  // namespace ferrule::ferrobase::store::device
