// Texts, debug forms and causes of the engine's and the crypto layer's errors.
#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/libsignal/core/crypto_failure.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/core/signal_operation_error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::libsignal::core {
namespace {

using ferrule::ferrobase::support::error_as;
using ferrule::ferrobase::support::ErrorObject;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::make_text_error;

struct SignalCase {
  SignalError error;
  std::string text;
  std::string debug;
};

TEST(SignalErrorForms, EveryVariantHasItsTextAndDebugForm) {
  const ProtocolAddress addr("15550001@lid", 2);
  const std::string addr_debug = R"(ProtocolAddress { buf: "15550001@lid.2", name_len: 12, device_id: DeviceId(2) })";
  const SignalCase cases[] = {
      {SignalError::invalid_argument("x"), "invalid argument: x", R"(InvalidArgument("x"))"},
      {SignalError::invalid_state("decrypt", "no session"), "invalid state for call to decrypt to succeed: no session",
       R"(InvalidState("decrypt", "no session"))"},
      {SignalError::backend("load_session", make_text_error("disk full")), "backend store error in load_session",
       R"(BackendError("load_session", "disk full"))"},
      {SignalError::invalid_protobuf(), "protobuf encoding was invalid", "InvalidProtobufEncoding"},
      {SignalError::too_short(3), "ciphertext serialized bytes were too short <3>", "CiphertextMessageTooShort(3)"},
      {SignalError::legacy_version(2), "ciphertext version was too old <2>", "LegacyCiphertextVersion(2)"},
      {SignalError::unrecognized_ciphertext_version(9), "ciphertext version was unrecognized <9>",
       "UnrecognizedCiphertextVersion(9)"},
      {SignalError::unrecognized_message_version(70000), "unrecognized message version <70000>",
       "UnrecognizedMessageVersion(70000)"},
      {SignalError::fingerprint_version_mismatch(1, 2), "fingerprint version number mismatch them 1 us 2",
       "FingerprintVersionMismatch(1, 2)"},
      {SignalError::fingerprint_parsing(), "fingerprint parsing error", "FingerprintParsingError"},
      {SignalError::no_key_type(), "no key type identifier", "NoKeyTypeIdentifier"},
      {SignalError::bad_key_type(5), "bad key type <0x05>", "BadKeyType(5)"},
      {SignalError::bad_key_length(31, KeyType::Djb), "bad key length <31> for key with type <Djb>",
       "BadKeyLength(Djb, 31)"},
      {SignalError::signature_validation_failed(), "invalid signature detected", "SignatureValidationFailed"},
      {SignalError::key_agreement_failed(CryptoFailure::BackendFailed),
       "the active crypto provider failed the key agreement", "KeyAgreementFailed(BackendFailed)"},
      {SignalError::untrusted_identity(addr), "untrusted identity for address 15550001@lid.2",
       "UntrustedIdentity(" + addr_debug + ")"},
      {SignalError::invalid_pre_key_id(), "invalid prekey identifier", "InvalidPreKeyId"},
      {SignalError::invalid_signed_pre_key_id(), "invalid signed prekey identifier", "InvalidSignedPreKeyId"},
      {SignalError::invalid_mac_key_length(16), "invalid MAC key length <16>", "InvalidMacKeyLength(16)"},
      {SignalError::no_sender_key_state("for distribution"), "no sender key state: for distribution",
       R"(NoSenderKeyState("for distribution"))"},
      {SignalError::session_not_found(addr), "session with 15550001@lid.2 not found",
       "SessionNotFound(" + addr_debug + ")"},
      {SignalError::invalid_session("no chain"), "invalid session: no chain", R"(InvalidSessionStructure("no chain"))"},
      {SignalError::invalid_sender_key_session(), "invalid sender key session", "InvalidSenderKeySession"},
      {SignalError::invalid_registration_id(addr, 0x1A2B), "session for 15550001@lid.2 has invalid registration ID 1A2B",
       "InvalidRegistrationId(" + addr_debug + ", 6699)"},
      {SignalError::duplicated_message(3, 17), "message with old counter 3 / 17", "DuplicatedMessage(3, 17)"},
      {SignalError::invalid_message(MessageType::Whisper, "bad mac"), "invalid Whisper message: bad mac",
       R"(InvalidMessage(Whisper, "bad mac"))"},
      {SignalError::bad_mac(MessageType::SenderKey), "MAC verification failed for SenderKey message",
       "BadMac(SenderKey)"},
      {SignalError::ffi_binding("x"), "error while invoking an ffi callback: x", R"(FfiBindingError("x"))"},
      {SignalError::application_callback("load", make_text_error("gone")), "error in method call 'load': gone",
       R"(ApplicationCallbackError("load", "gone"))"},
      {SignalError::invalid_sealed_sender("short"), "invalid sealed sender message: short",
       R"(InvalidSealedSenderMessage("short"))"},
      {SignalError::unknown_sealed_sender_version(4), "unknown sealed sender message version 4",
       "UnknownSealedSenderVersion(4)"},
      {SignalError::sealed_sender_self_send(), "self send of a sealed sender message", "SealedSenderSelfSend"},
  };
  int index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.error.kind()), index++) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(index, 32);
}

TEST(SignalErrorForms, OnlyOwnedErrorsAndTheAgreementFailureAreCauses) {
  const auto agreement = SignalError::key_agreement_failed(CryptoFailure::BackendFailed);
  ASSERT_NE(agreement.cause(), nullptr);
  EXPECT_EQ(agreement.cause()->to_string(), "provider backend reported failure");
  const auto* failure = error_as<CryptoFailure>(agreement.cause());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(*failure, CryptoFailure::BackendFailed);

  // The store's message is not in the text; a caller walks to the cause.
  const auto backend = SignalError::backend("store_session", make_text_error("database is locked"));
  EXPECT_EQ(backend.message(), "backend store error in store_session");
  ASSERT_NE(backend.cause(), nullptr);
  EXPECT_EQ(backend.cause()->to_string(), "database is locked");

  const auto callback = SignalError::application_callback("m", make_text_error("boom"));
  ASSERT_NE(callback.cause(), nullptr);
  EXPECT_EQ(callback.cause()->to_string(), "boom");

  EXPECT_EQ(SignalError::bad_mac(MessageType::Whisper).cause(), nullptr);
  EXPECT_EQ(SignalError::invalid_argument("x").cause(), nullptr);
}

TEST(SignalErrorForms, TypedOwnedErrorsStayFindableInTheChain) {
  const auto error = SignalError::backend("load", ferrule::ferrobase::support::box_error(CurveKeyError::bad_key_type(9)));
  const auto chain = ferrule::ferrobase::support::box_error(error);
  const auto* found = ferrule::ferrobase::support::find_in_chain<CurveKeyError>(chain.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->type, 9);
  EXPECT_EQ(error.debug(), R"(BackendError("load", BadKeyType(9)))");
  EXPECT_EQ(ferrule::ferrobase::support::chain_text(*chain), "backend store error in load: bad key type <0x09>");
}

TEST(CryptoFailureForms, TextsNamesAndChainLinks) {
  const struct {
    CryptoFailure failure;
    const char* text;
    const char* name;
  } cases[] = {
      {CryptoFailure::BadInput, "bad key/iv/nonce size or malformed input", "BadInput"},
      {CryptoFailure::AuthFailed, "authentication tag verification failed", "AuthFailed"},
      {CryptoFailure::BackendFailed, "provider backend reported failure", "BackendFailed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.message(), c.text);
    EXPECT_EQ(c.failure.debug(), c.name);
    const ErrorObject& link = c.failure.as_error();
    EXPECT_EQ(link.to_string(), c.text);
    EXPECT_EQ(link.debug_string(), c.name);
    EXPECT_EQ(link.source(), nullptr);
    ASSERT_NE(error_as<CryptoFailure>(&link), nullptr);
    EXPECT_EQ(*error_as<CryptoFailure>(&link), c.failure);
  }
  static_assert(sizeof(CryptoFailure) == 1);
}

TEST(CurveKeyErrorForms, TextsDebugFormsAndCause) {
  const struct {
    CurveKeyError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {CurveKeyError::no_key_type_identifier(), "no key type identifier", "NoKeyTypeIdentifier"},
      {CurveKeyError::bad_key_type(0x1f), "bad key type <0x1f>", "BadKeyType(31)"},
      {CurveKeyError::bad_key_type(6), "bad key type <0x06>", "BadKeyType(6)"},
      {CurveKeyError::bad_key_length(KeyType::Djb, 31), "bad key length <31> for key with type <Djb>",
       "BadKeyLength(Djb, 31)"},
      {CurveKeyError::agreement_failed(CryptoFailure::AuthFailed), "the active crypto provider failed the key agreement",
       "AgreementFailed(AuthFailed)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(CurveKeyError::bad_key_type(6).cause(), nullptr);
  const auto agreement = CurveKeyError::agreement_failed(CryptoFailure::AuthFailed);
  ASSERT_NE(agreement.cause(), nullptr);
  EXPECT_EQ(agreement.cause()->to_string(), "authentication tag verification failed");
  EXPECT_EQ(name(KeyType::Djb), "Djb");
}

TEST(CipherErrorForms, TextsAndDebugForms) {
  CipherError plain;
  const struct {
    CipherError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {CipherError::unknown_algorithm("digest", "md5"), R"("unknown digest algorithm md5")",
       R"(UnknownAlgorithm("digest", "md5"))"},
      {CipherError{CipherError::Kind::InvalidKeySize}, "invalid key size", "InvalidKeySize"},
      {CipherError{CipherError::Kind::InvalidNonceSize}, "invalid nonce size", "InvalidNonceSize"},
      {CipherError{CipherError::Kind::InvalidInputSize}, "invalid input size", "InvalidInputSize"},
      {CipherError{CipherError::Kind::InvalidTag}, "invalid authentication tag", "InvalidTag"},
      {CipherError::output_buffer_too_small(32, 16), "output buffer too small: required 32 bytes, provided 16",
       "OutputBufferTooSmall { required: 32, provided: 16 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(plain.message(), "invalid key size");
  const CbcError bad_ciphertext{CbcError::Kind::BadCiphertext, "bad \"pad\""};
  EXPECT_EQ(bad_ciphertext.debug(), R"(BadCiphertext("bad \"pad\""))");
  EXPECT_EQ(CbcError{}.debug(), "BadKeyOrIv");
}

TEST(SignalOperationErrorForms, WrappersShowTheirTextAndKeepTheCause) {
  const auto protocol = SignalOperationError::protocol(SignalError::key_agreement_failed(CryptoFailure::BadInput));
  EXPECT_EQ(protocol.message(), "the active crypto provider failed the key agreement");
  EXPECT_EQ(protocol.debug(), "Protocol(KeyAgreementFailed(BadInput))");
  ASSERT_NE(protocol.signal_error(), nullptr);
  EXPECT_EQ(protocol.signal_error()->kind(), SignalErrorKind::KeyAgreementFailed);
  ASSERT_NE(protocol.cause(), nullptr);
  EXPECT_NE(error_as<SignalError>(protocol.cause()), nullptr);
  // The chain goes on through the engine's own cause.
  ASSERT_NE(protocol.cause()->source(), nullptr);
  EXPECT_EQ(protocol.cause()->source()->to_string(), "bad key/iv/nonce size or malformed input");

  const auto unsupported = SignalOperationError::unsupported("sealed sender");
  EXPECT_EQ(unsupported.message(), "unsupported signal operation: sealed sender");
  EXPECT_EQ(unsupported.debug(), R"(Unsupported("sealed sender"))");
  EXPECT_EQ(unsupported.cause(), nullptr);

  const auto input = SignalOperationError::invalid_input("empty key");
  EXPECT_EQ(input.message(), "invalid signal input: empty key");
  EXPECT_EQ(input.debug(), R"(InvalidInput("empty key"))");
  EXPECT_EQ(input.signal_error(), nullptr);

  const auto internal =
      SignalOperationError::internal(GeneralError::context("call key derivation", CurveKeyError::bad_key_type(1)));
  EXPECT_EQ(internal.message(), "call key derivation");
  ASSERT_NE(internal.general_error(), nullptr);
  EXPECT_NE(internal.general_error()->find<CurveKeyError>(), nullptr);
  ASSERT_NE(internal.cause(), nullptr);
  EXPECT_NE(ferrule::ferrobase::support::find_in_chain<CurveKeyError>(internal.cause()), nullptr);
  EXPECT_EQ(internal.debug(),
            R"(Internal(GeneralError { message: "call key derivation", cause: Some(BadKeyType(1)) }))");
}

TEST(ProtocolAddressForms, DebugFormShowsBufferNameLengthAndDevice) {
  EXPECT_EQ(ProtocolAddress("ab", 12).debug(),
            R"(ProtocolAddress { buf: "ab.12", name_len: 2, device_id: DeviceId(12) })");
  EXPECT_EQ(ProtocolAddress().debug(), R"(ProtocolAddress { buf: ".0", name_len: 0, device_id: DeviceId(0) })");
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::core
