// Vectors of the handshake, certificate and Signal key records and of the login
// payload: the wire shapes the Noise and Signal code rely on, checked here
// against the schema's generated types and the checked decoder.
#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferroschema/proto/handshake.pb.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/signal_keys.pb.h"
#include "ferrule/ferroschema/proto/signal_wire.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::bytes_of;
using testing::hex_of;
using testing::span_of;
using K = DecodeErrorKind;

template <typename T>
T decoded(const char* hex) {
  T out;
  const std::string bytes = bytes_of(hex);
  const auto r = decode_checked(span_of(bytes), out, kDepthOnly);
  EXPECT_TRUE(r.has_value()) << hex << ": " << r.error().message();
  return out;
}

template <typename T>
DecodeError failure(const char* hex) {
  T out;
  const std::string bytes = bytes_of(hex);
  const auto r = decode_checked(span_of(bytes), out, kDepthOnly);
  EXPECT_FALSE(r.has_value()) << hex;
  return r.has_value() ? DecodeError{} : r.error();
}

DecodeError mismatch(std::uint32_t field, std::uint32_t expected, std::uint32_t found) {
  return {.kind = K::wire_type_mismatch, .field_number = field, .expected = expected, .found = found};
}

TEST(HandshakeRecordsTest, Decoding) {
  EXPECT_EQ(decoded<HandshakeMessage>("").ByteSizeLong(), 0U);
  const auto server = decoded<HandshakeMessage>("1A 00");
  EXPECT_TRUE(server.has_server_hello());
  EXPECT_EQ(server.server_hello().ByteSizeLong(), 0U);
  const auto merged = decoded<HandshakeMessage>("1A 06 0A 01 61 12 01 62 1A 03 0A 01 63");
  EXPECT_EQ(merged.server_hello().ephemeral(), "c");
  EXPECT_EQ(merged.server_hello().static_(), "b");
  EXPECT_EQ(failure<HandshakeMessage>("10 00"), mismatch(2, 2, 0));
  EXPECT_FALSE(decoded<HandshakeMessage>("12 02 48 0A").client_hello().has_extra_enum_9());
  EXPECT_EQ(decoded<HandshakeMessage>("12 02 48 09").client_hello().extra_enum_9(), 9);
  EXPECT_EQ(failure<HandshakeMessage>("22 02 2A 00"), mismatch(5, 0, 2));
}

TEST(HandshakeRecordsTest, Encoding) {
  HandshakeMessage m;
  EXPECT_EQ(m.ByteSizeLong(), 0U);
  const std::string key(32, '\x07');
  m.mutable_client_hello()->set_ephemeral(key);
  EXPECT_EQ(m.ByteSizeLong(), 36U);
  EXPECT_EQ(hex_of(encode_ordered(m)), hex_of(bytes_of("12 22 0A 20") + key));
  HandshakeMessage::ClientHello hello;
  hello.set_extra_flag_4(false);
  EXPECT_EQ(hex_of(encode_ordered(hello)), "20 00");
}

TEST(HandshakeRecordsTest, Certificates) {
  const auto chain = decoded<NoiseCertChain>("0A 06 0A 01 61 12 01 73 0A 03 0A 01 62");
  EXPECT_EQ(chain.leaf().details(), "b");
  EXPECT_EQ(chain.leaf().signature(), "s");
  EXPECT_FALSE(chain.has_intermediate());
  EXPECT_TRUE(decoded<NoiseCertChain>("12 00").has_intermediate());
  EXPECT_EQ(failure<NoiseCertDetails>("12 00"), mismatch(2, 0, 2));
  EXPECT_EQ(decoded<NoiseCertDetails>("08 85 80 80 80 F0 FF FF FF FF 01").serial(), 5U);
}

TEST(SignalKeyRecordsTest, Vectors) {
  EXPECT_EQ(failure<SignedPreKeyRecordStructure>("28 00"), mismatch(5, 1, 0));
  EXPECT_EQ(failure<SignedPreKeyRecordStructure>("29 01 02 03").kind, K::unexpected_end);
  PreKeyRecord pre_key;
  pre_key.set_id(300);
  pre_key.set_public_key(std::string(32, 'P'));
  pre_key.set_private_key(std::string(32, 'Q'));
  EXPECT_EQ(hex_of(encode_ordered(pre_key)), hex_of(bytes_of("08 AC 02 12 20") + std::string(32, 'P') +
                                                    bytes_of("1A 20") + std::string(32, 'Q')));
  EXPECT_EQ(decoded<SenderKeyDistribution>("08 01 08 02").id(), 2U);

  EXPECT_EQ(decoded<SenderKeyRecordStructure>("").states_size(), 0);
  const auto record = decoded<SenderKeyRecordStructure>("0A 02 08 01 0A 08 08 02 1A 02 0A 00 22 00");
  ASSERT_EQ(record.states_size(), 2);
  EXPECT_EQ(record.states(0).chain_id(), 1U);
  EXPECT_FALSE(record.states(0).has_signing_key());
  EXPECT_TRUE(record.states(1).signing_key().has_public_key());
  EXPECT_FALSE(record.states(1).signing_key().has_private_key());
  EXPECT_EQ(record.states(1).message_keys_size(), 1);
  EXPECT_EQ(decoded<SenderKeyRecordStructure>("0A 06 22 00 22 00 22 00").states(0).message_keys_size(), 3);
  EXPECT_EQ(failure<SenderKeyRecordStructure>("08 00"), mismatch(1, 2, 0));
  EXPECT_EQ(failure<SenderKeyRecordStructure>("0A 04 22 02 12 05").kind, K::unexpected_end);
}

TEST(SignalKeyRecordsTest, Sizes) {
  SenderKeyRecordStructure record;
  EXPECT_EQ(record.ByteSizeLong(), 0U);
  record.add_states();
  EXPECT_EQ(record.ByteSizeLong(), 2U);
  record.mutable_states(0)->mutable_signing_key();
  EXPECT_EQ(record.ByteSizeLong(), 4U);
  SenderKeyStateStructure state;
  state.set_chain_id(0x80000000U);
  EXPECT_EQ(state.ByteSizeLong(), 6U);
  SignedPreKeyRecordStructure signed_pre_key;
  signed_pre_key.set_id(0);
  EXPECT_EQ(hex_of(encode_ordered(signed_pre_key)), "08 00");
  signed_pre_key.set_timestamp(1);
  EXPECT_EQ(signed_pre_key.ByteSizeLong(), 11U);
}

TEST(LoginPayloadRecordsTest, Sizes) {
  UserAgent agent;
  agent.mutable_app_version();
  EXPECT_EQ(agent.ByteSizeLong(), 2U);
  agent.Clear();
  agent.set_code_3("");
  EXPECT_EQ(agent.ByteSizeLong(), 2U);
  LoginPayload payload;
  payload.add_numbers_14(-1);
  EXPECT_EQ(payload.ByteSizeLong(), 11U);
}

}  // namespace
}  // namespace ferrule::ferroschema
