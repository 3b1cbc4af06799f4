#include "ferrule/src/message/receive_kinds.h"

#include <array>

namespace ferrule::message {

std::string_view debug_name(StanzaSpecialKind kind) {
  static constexpr std::array<std::string_view, 4> kNames = {"Unknown", "ViewOnce", "Hosted", "Bot"};
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string_view debug_name(MsgSecretSeedPolicy policy) {
  static constexpr std::array<std::string_view, 4> kNames = {"Managed", "BotOnly", "Full", "Disabled"};
  return kNames.at(static_cast<std::size_t>(policy));
}

std::string_view debug_name(RetryReason reason) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "UnknownError",
      "NoSession",
      "InvalidKey",
      "InvalidKeyId",
      "InvalidMessage",
      "InvalidSignature",
      "FutureMessage",
      "BadMac",
      "InvalidSession",
      "InvalidMsgKey",
      "BadBroadcastEphemeralSetting",
      "UnknownCompanionNoPrekey",
      "AdvFailure",
      "StatusRevokeDelay",
  };
  static_assert(kNames.size() == static_cast<std::size_t>(RetryReason::StatusRevokeDelay) + 1);
  return kNames.at(static_cast<std::size_t>(reason));
}

}  // namespace ferrule::message
