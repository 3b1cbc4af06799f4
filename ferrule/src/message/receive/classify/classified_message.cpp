#include "ferrule/src/message/receive/classify/classified_message.h"

#include <array>

namespace ferrule::message::receive::classify {

namespace {

constexpr std::array<std::string_view, 4> kEncTypeTexts = {"pkmsg", "msg", "skmsg", "msmsg"};

constexpr std::array<std::string_view, 15> kFailureNames = {
    "MalformedEnc", "UnknownEncType",     "InvalidCiphertext", "NoSession",    "NoSenderKey",
    "InvalidPreKey", "UntrustedIdentity", "BadMac",            "InvalidMessage", "MissingSecret",
    "KeyAgreementFailed", "SessionError", "InternalError",     "ProcessingFailed", "NotAttempted",
};

}  // namespace

std::string_view to_text(EncType type) noexcept {
  const auto index = static_cast<std::size_t>(type);
  return index < kEncTypeTexts.size() ? kEncTypeTexts[index] : std::string_view("?");
}

std::optional<EncType> parse_enc_type(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kEncTypeTexts.size(); ++i) {
    if (kEncTypeTexts[i] == text) return static_cast<EncType>(i);
  }
  return std::nullopt;
}

std::string_view debug_name(DecryptFailureReason reason) noexcept {
  const auto index = static_cast<std::size_t>(reason);
  return index < kFailureNames.size() ? kFailureNames[index] : std::string_view("?");
}

}  // namespace ferrule::message::receive::classify
