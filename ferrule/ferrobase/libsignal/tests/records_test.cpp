// Errors, addresses and key records.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::libsignal {
namespace {

using core::ProtocolAddress;
using core::SignalError;

TEST(ErrorTextTest, Table) {
  const ProtocolAddress addr("n", 3);
  const struct {
    SignalError e;
    const char* text;
  } cases[] = {
      {SignalError::bad_key_type(0), "bad key type <0x00>"},
      {SignalError::bad_key_type(255), "bad key type <0xff>"},
      {SignalError::bad_key_type(7), "bad key type <0x07>"},
      {SignalError::bad_key_length(31), "bad key length <31> for key with type <Djb>"},
      {SignalError::invalid_registration_id(addr, 255), "session for n.3 has invalid registration ID FF"},
      {SignalError::invalid_registration_id(addr, 6699), "session for n.3 has invalid registration ID 1A2B"},
      {SignalError::duplicated_message(10, 3), "message with old counter 10 / 3"},
      {SignalError::invalid_message(core::MessageType::SenderKey, "x"), "invalid SenderKey message: x"},
      {SignalError::bad_mac(core::MessageType::PreKey), "MAC verification failed for PreKey message"},
      {SignalError::session_not_found(addr), "session with n.3 not found"},
      {SignalError::key_agreement_failed(core::CryptoProviderError::AuthFailed),
       "the active crypto provider failed the key agreement"},
      {SignalError::backend("backend", support::make_text_error("disk")), "backend store error in backend"},
      {SignalError::application_callback("m", support::make_text_error("boom")),
       "error in method call 'm': boom"},
      {SignalError::legacy_version(2), "ciphertext version was too old <2>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
  EXPECT_EQ(SignalError::key_agreement_failed(core::CryptoProviderError::BackendFailed).debug(),
            "KeyAgreementFailed(BackendFailed)");
  EXPECT_EQ(SignalError::invalid_protobuf().debug(), "InvalidProtobufEncoding");
  EXPECT_EQ(core::CryptoError::unknown_algorithm("MAC", "x").message(), "\"unknown MAC algorithm x\"");
  core::CryptoError small;
  small.kind = core::CryptoError::Kind::OutputBufferTooSmall;
  small.required = 5;
  small.provided = 2;
  EXPECT_EQ(small.debug(), "OutputBufferTooSmall { required: 5, provided: 2 }");
  EXPECT_EQ(core::InvalidSessionError{"x"}.debug(), R"(InvalidSessionError("x"))");
}

// The debug forms quote carried texts with their quotes and control
// characters escaped, so one form is always one line; the pretty form puts
// each field on a line of its own.
TEST(SignalErrorTest, DebugFormsQuoteAndEscapeTheCarriedTexts) {
  const ProtocolAddress addr("n", 3);
  struct Case {
    SignalError e;
    bool pretty;
    std::string debug;
  };
  const Case cases[] = {
      {SignalError::invalid_argument("say \"hi\"\n"), false, R"(InvalidArgument("say \"hi\"\n"))"},
      {SignalError::invalid_state("op", "tab\there"), false, R"(InvalidState("op", "tab\there"))"},
      {SignalError::backend("store", nullptr), false, R"(BackendError("store", None))"},
      {SignalError::application_callback("m", support::make_text_error("a\\b")), false,
       R"(ApplicationCallbackError("m", "a\\b"))"},
      {SignalError::session_not_found(addr), false,
       R"(SessionNotFound(ProtocolAddress { buf: "n.3", name_len: 1, device_id: DeviceId(3) }))"},
      {SignalError::invalid_message(core::MessageType::SenderKey, "x"), false, R"(InvalidMessage(SenderKey, "x"))"},
      {SignalError::duplicated_message(10, 3), false, "DuplicatedMessage(10, 3)"},
      {SignalError::invalid_argument("x"), true, "InvalidArgument(\n    \"x\",\n)"},
      {SignalError::invalid_state("op", "t"), true, "InvalidState(\n    \"op\",\n    \"t\",\n)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.debug(c.pretty), c.debug);
  EXPECT_EQ(core::CryptoError::unknown_algorithm("MAC", "x\"y").message(), R"("unknown MAC algorithm x\"y")");
  EXPECT_EQ(core::CryptoError::unknown_algorithm("MAC", "x").debug(), R"(UnknownAlgorithm("MAC", "x"))");
}

TEST(ProtocolAddressTest, RewriteInPlace) {
  ProtocolAddress a;
  EXPECT_EQ(a.text(), ".0");
  a.rewrite("123", 0, "legacy.zaravuzu.net");
  EXPECT_EQ(a.text(), "123@legacy.zaravuzu.net.0");
  EXPECT_EQ(a.name(), "123@legacy.zaravuzu.net");
  a.rewrite("123", 65535, "lid");
  EXPECT_EQ(a.text(), "123:65535@lid.0");
  a.rewrite("x", 7, "");
  EXPECT_EQ(a.name(), "x:7@");
  EXPECT_FALSE(a.builder().is_on_heap());
  a.rewrite(std::string(60, 'u'), 0, "lid");
  ASSERT_TRUE(a.builder().is_on_heap());
  const char* heap = a.builder().heap_data();
  a.rewrite("short", 0, "lid");
  EXPECT_TRUE(a.builder().is_on_heap());
  EXPECT_EQ(a.builder().heap_data(), heap);
  EXPECT_EQ(a.text(), "short@lid.0");
  EXPECT_EQ(ProtocolAddress("ab", 12).padded(8, '*', '>'), "***ab.12");
  EXPECT_EQ(ProtocolAddress("ab", 12).text(), "ab.12");
}

TEST(KeyRecordTest, PreKeyEncodingAndChecks) {
  store::KeyPair pair;
  pair.public_key.fill(1);
  pair.private_key.bytes.fill(0xFF);
  core::Bytes out;
  EXPECT_EQ(store::PreKeyRecord::encode(0, pair, out), 70u);
  EXPECT_EQ((core::Bytes(out.begin(), out.begin() + 4)), (core::Bytes{0x08, 0x00, 0x12, 0x20}));
  const auto decoded = store::PreKeyRecord::decode(out).value();
  EXPECT_EQ(decoded.id, 0u);
  const auto from = store::KeyPair::from_record(decoded.public_key, decoded.private_key).value();
  EXPECT_EQ(from.private_key[0], 0xF8);
  EXPECT_EQ(from.private_key[31], 0x7F);

  store::PreKeyRecord r;
  core::Bytes with_type(33, 2);
  with_type[0] = 5;
  r.public_key = with_type;
  r.private_key = core::Bytes(32, 1);
  const auto checked = store::PreKeyRecord::check_loaded(r).value();
  EXPECT_EQ(checked.public_key->size(), 32u);
  EXPECT_EQ(checked.id, 0u);
  EXPECT_EQ(r.for_storage().error().message(), "protobuf encoding was invalid");
  with_type[0] = 6;
  r.public_key = with_type;
  EXPECT_EQ(store::PreKeyRecord::check_loaded(r).error().message(), "bad key type <0x06>");
  r.public_key = core::Bytes(34, 5);
  EXPECT_EQ(store::PreKeyRecord::check_loaded(r).error().message(), "bad key length <34> for key with type <Djb>");
}

TEST(KeyRecordTest, SignedPreKeyNeedsASignature) {
  store::SignedPreKeyRecord r;
  r.public_key = core::Bytes(32, 1);
  r.private_key = core::Bytes(32, 2);
  EXPECT_EQ(store::SignedPreKeyRecord::check_loaded(r).error().message(), "protobuf encoding was invalid");
  r.signature = core::Bytes(64, 3);
  const auto checked = store::SignedPreKeyRecord::check_loaded(r).value();
  EXPECT_EQ(checked.timestamp, 0u);
  const auto round = store::SignedPreKeyRecord::decode(checked.encode()).value();
  EXPECT_EQ(round.signature, r.signature);
  // A timestamp sent as a varint is refused by the decoder.
  EXPECT_FALSE(store::SignedPreKeyRecord::decode(core::Bytes{0x28, 0x01}).has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal
