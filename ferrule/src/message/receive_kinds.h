// receive_kinds.h - small enumerations of the receive pipeline that its log
// lines print by name: the special kind of a message stanza, the policy of
// seeding message secrets from history sync, and the reason of a retry
// receipt.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_KINDS_H
#define FERRULE_SRC_MESSAGE_RECEIVE_KINDS_H

#include <cstdint>
#include <string_view>

namespace ferrule::message {

/// How the receive pipeline classifies a message stanza beyond its type.
enum class StanzaSpecialKind : std::uint8_t { Unknown, ViewOnce, Hosted, Bot };

/// Which message secrets a history-sync payload may seed ("Skipping
/// history-sync msg_secret seed (policy = Disabled)").
enum class MsgSecretSeedPolicy : std::uint8_t { Managed, BotOnly, Full, Disabled };

/// Why a retry receipt asks the sender to send a message again.
enum class RetryReason : std::uint8_t {
  UnknownError,
  NoSession,
  InvalidKey,
  InvalidKeyId,
  InvalidMessage,
  InvalidSignature,
  FutureMessage,
  BadMac,
  InvalidSession,
  InvalidMsgKey,
  BadBroadcastEphemeralSetting,
  UnknownCompanionNoPrekey,
  AdvFailure,
  StatusRevokeDelay,
};

/// The debug names (the enumerators' names).
[[nodiscard]] std::string_view debug_name(StanzaSpecialKind kind);
[[nodiscard]] std::string_view debug_name(MsgSecretSeedPolicy policy);
[[nodiscard]] std::string_view debug_name(RetryReason reason);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_KINDS_H
