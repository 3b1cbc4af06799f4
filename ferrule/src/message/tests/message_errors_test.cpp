#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ferrule/src/message/inbound_commit_error.h"
#include "ferrule/src/message/message_failure_reason.h"
#include "ferrule/src/message/msg_secret_error.h"
#include "ferrule/src/message/receive_kinds.h"

namespace ferrule::message {
namespace {

using ferrobase::libsignal::core::SignalError;
using ferrobase::support::GeneralError;
using request::IqError;

TEST(InboundCommitError, TextsOfEveryVariant) {
  const SignalError signal = SignalError::invalid_argument("bad address");
  const struct {
    InboundCommitError error;
    std::string text;
    bool has_cause;
  } cases[] = {
      {InboundCommitError::corrupt_key("key 3 is 31 bytes"),
       "corrupt signed pre-key material: key 3 is 31 bytes", false},
      {InboundCommitError::storage(GeneralError::msg("disk full")), "signal storage failure: disk full",
       true},
      {InboundCommitError::iq(IqError::timeout()), "IQ request failed: IQ request timed out", true},
      {InboundCommitError::signal(signal), signal.message(), true},
      {InboundCommitError::drain_commit_failed(),
       "inbound drain batch commit failed; Signal cache left unflushed so the server redelivers", false},
      {InboundCommitError::drain_shutting_down(),
       "client dropping while inbound drain is active; skipping Signal flush", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.cause() != nullptr, c.has_cause) << c.text;
  }
}

TEST(InboundCommitError, SignalIsItsErrorTextAndCause) {
  const SignalError signal = SignalError::invalid_argument("bad address");
  const auto error = InboundCommitError::signal(signal);
  ASSERT_NE(error.signal_error(), nullptr);
  EXPECT_EQ(error.signal_error()->message(), signal.message());
  EXPECT_EQ(error.cause()->to_string(), signal.message());
  EXPECT_EQ(error.debug(), "Signal(" + signal.debug() + ")");
  EXPECT_EQ(error.iq_error(), nullptr);
}

TEST(InboundCommitError, WrappedErrorsStayTyped) {
  const auto iq = InboundCommitError::iq(IqError::timeout());
  ASSERT_NE(iq.iq_error(), nullptr);
  EXPECT_EQ(iq.debug(), "Iq(Timeout)");
  const auto storage = InboundCommitError::storage(GeneralError::context("flush", IqError::timeout()));
  ASSERT_TRUE(storage.storage_error().has_value());
  EXPECT_NE(storage.storage_error()->find<IqError>(), nullptr);
  EXPECT_EQ(InboundCommitError::corrupt_key("k").debug(), R"(CorruptKey("k"))");
  EXPECT_EQ(InboundCommitError::drain_commit_failed().debug(), "DrainCommitFailed");
}

TEST(MessageFailureReason, CodesInDeclarationOrder) {
  using Kind = MessageFailureReason::Kind;
  const struct {
    Kind kind;
    std::int32_t code;
    const char* name;
  } cases[] = {
      {Kind::UnsupportedMessage, 415, "UnsupportedMessage"},
      {Kind::StaleGroupAddressingMode, 421, "StaleGroupAddressingMode"},
      {Kind::NewChatMessagesCapped, 475, "NewChatMessagesCapped"},
      {Kind::ParsingError, 487, "ParsingError"},
      {Kind::UnrecognizedStanza, 488, "UnrecognizedStanza"},
      {Kind::UnrecognizedStanzaClass, 489, "UnrecognizedStanzaClass"},
      {Kind::UnrecognizedStanzaType, 490, "UnrecognizedStanzaType"},
      {Kind::InvalidProtobuf, 491, "InvalidProtobuf"},
      {Kind::InvalidHostedCompanionStanza, 493, "InvalidHostedCompanionStanza"},
      {Kind::MissingMessageSecret, 495, "MissingMessageSecret"},
      {Kind::SignalErrorOldCounter, 496, "SignalErrorOldCounter"},
      {Kind::MessageDeletedOnPeer, 499, "MessageDeletedOnPeer"},
      {Kind::UnhandledError, 500, "UnhandledError"},
      {Kind::UnsupportedAdminRevoke, 550, "UnsupportedAdminRevoke"},
      {Kind::UnsupportedLIDGroup, 551, "UnsupportedLIDGroup"},
      {Kind::DBOperationFailed, 552, "DBOperationFailed"},
  };
  std::set<std::int32_t> codes;
  int ordinal = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), ordinal++);
    const MessageFailureReason reason(c.kind);
    EXPECT_EQ(reason.code(), c.code) << c.name;
    EXPECT_EQ(reason.debug(), c.name);
    codes.insert(c.code);
  }
  EXPECT_EQ(codes.size(), std::size(cases));  // no two fixed reasons share a code
}

TEST(MessageFailureReason, UnknownCarriesItsCode) {
  EXPECT_EQ(MessageFailureReason::unknown(404).code(), 404);
  EXPECT_EQ(MessageFailureReason::unknown(404).debug(), "Unknown(404)");
  EXPECT_EQ(MessageFailureReason::unknown(-7).debug(), "Unknown(-7)");
  EXPECT_NE(MessageFailureReason::unknown(404), MessageFailureReason::unknown(405));
}

TEST(MsgSecretError, DebugFormsNameTheCounts) {
  EXPECT_EQ(MsgSecretError::invalid_secret_length(32, 31).debug(),
            "InvalidSecretLength { expected: 32, got: 31 }");
  EXPECT_EQ(MsgSecretError::invalid_iv_length(12, 16).debug(), "InvalidIvLength { expected: 12, got: 16 }");
  EXPECT_EQ(MsgSecretError::payload_too_short(16, 3).debug(), "PayloadTooShort { need: 16, got: 3 }");
  EXPECT_EQ(MsgSecretError::key_derivation("prk \"short\"").debug(), R"(KeyDerivation("prk \"short\""))");
  EXPECT_EQ(MsgSecretError::authentication_failed().debug(), "AuthenticationFailed");
  EXPECT_EQ(MsgSecretError::authentication_failed().message(), "AuthenticationFailed");
  EXPECT_EQ(MsgSecretError::payload_too_short(16, 3).first(), 16U);
}

TEST(ReceiveKinds, DebugNamesInValueOrder) {
  EXPECT_EQ(debug_name(StanzaSpecialKind::Unknown), "Unknown");
  EXPECT_EQ(debug_name(StanzaSpecialKind::Bot), "Bot");
  EXPECT_EQ(debug_name(MsgSecretSeedPolicy::Managed), "Managed");
  EXPECT_EQ(debug_name(MsgSecretSeedPolicy::Disabled), "Disabled");
  EXPECT_EQ(debug_name(RetryReason::UnknownError), "UnknownError");
  EXPECT_EQ(debug_name(RetryReason::BadBroadcastEphemeralSetting), "BadBroadcastEphemeralSetting");
  EXPECT_EQ(debug_name(RetryReason::StatusRevokeDelay), "StatusRevokeDelay");
  EXPECT_EQ(debug_name(SecretEncryptedKind::EventEdit), "EventEdit");
  EXPECT_EQ(debug_name(SecretEncryptedKind::EncComment), "EncComment");
}

}  // namespace
}  // namespace ferrule::message
