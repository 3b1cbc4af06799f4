#include "ferrule/src/message/msg_secret_error.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::message {

namespace support = ferrobase::support;

MsgSecretError MsgSecretError::invalid_secret_length(std::size_t expected, std::size_t got) {
  MsgSecretError error(Kind::InvalidSecretLength);
  error.first_ = expected;
  error.got_ = got;
  return error;
}

MsgSecretError MsgSecretError::invalid_iv_length(std::size_t expected, std::size_t got) {
  MsgSecretError error(Kind::InvalidIvLength);
  error.first_ = expected;
  error.got_ = got;
  return error;
}

MsgSecretError MsgSecretError::payload_too_short(std::size_t need, std::size_t got) {
  MsgSecretError error(Kind::PayloadTooShort);
  error.first_ = need;
  error.got_ = got;
  return error;
}

MsgSecretError MsgSecretError::key_derivation(std::string text) {
  MsgSecretError error(Kind::KeyDerivation);
  error.text_ = std::move(text);
  return error;
}

std::string MsgSecretError::debug(bool pretty) const {
  const auto counts = [&](std::string_view name, std::string_view first_name) {
    return support::DebugStruct(name, pretty)
        .field(first_name, support::debug_number(first_))
        .field("got", support::debug_number(got_))
        .finish();
  };
  switch (kind_) {
    case Kind::InvalidSecretLength:
      return counts("InvalidSecretLength", "expected");
    case Kind::InvalidIvLength:
      return counts("InvalidIvLength", "expected");
    case Kind::PayloadTooShort:
      return counts("PayloadTooShort", "need");
    case Kind::KeyDerivation:
      return support::DebugTuple("KeyDerivation", pretty).field(support::debug_quoted(text_)).finish();
    case Kind::AuthenticationFailed:
      return "AuthenticationFailed";
  }
  return {};
}

std::string_view debug_name(SecretEncryptedKind kind) {
  static constexpr std::array<std::string_view, 6> kNames = {"EventEdit",     "MessageEdit", "PollEdit",
                                                             "PollAddOption", "EncReaction", "EncComment"};
  return kNames.at(static_cast<std::size_t>(kind));
}

}  // namespace ferrule::message
