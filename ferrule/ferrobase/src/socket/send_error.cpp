#include "ferrule/ferrobase/src/socket/send_error.h"

#include <utility>

namespace ferrule::ferrobase::socket {

std::string_view to_string(EncryptSendErrorKind kind) noexcept {
  switch (kind) {
    case EncryptSendErrorKind::Crypto:
      return "cryptography error";
    case EncryptSendErrorKind::Framing:
      return "framing error";
    case EncryptSendErrorKind::Transport:
      return "transport error";
    case EncryptSendErrorKind::Join:
      return "task join error";
    case EncryptSendErrorKind::ChannelClosed:
      return "sender channel closed";
    case EncryptSendErrorKind::Poisoned:
      return "sender poisoned by an earlier transport failure";
  }
  return "transport error";
}

EncryptSendError EncryptSendError::crypto(ferrule::ferrobase::noise::NoiseError error) {
  auto text = error.message();
  return EncryptSendError(EncryptSendErrorKind::Crypto,
                          SendErrorSource{std::move(text), std::move(error), nullptr});
}

EncryptSendError EncryptSendError::framing(std::string message) {
  return EncryptSendError(EncryptSendErrorKind::Framing,
                          SendErrorSource{std::move(message), std::nullopt, nullptr});
}

EncryptSendError EncryptSendError::transport(std::string message) {
  return EncryptSendError(EncryptSendErrorKind::Transport,
                          SendErrorSource{std::move(message), std::nullopt, nullptr});
}

EncryptSendError EncryptSendError::shared(std::shared_ptr<const EncryptSendError> failure) {
  auto text = failure->message();
  return EncryptSendError(EncryptSendErrorKind::Transport,
                          SendErrorSource{std::move(text), std::nullopt, std::move(failure)});
}

EncryptSendError EncryptSendError::channel_closed() {
  return EncryptSendError(EncryptSendErrorKind::ChannelClosed,
                          SendErrorSource{"sender task channel closed unexpectedly", std::nullopt, nullptr});
}

EncryptSendError EncryptSendError::poisoned() {
  return EncryptSendError(
      EncryptSendErrorKind::Poisoned,
      SendErrorSource{"noise sender disabled after a transport failure; reconnect to rekey", std::nullopt,
                      nullptr});
}

}  // namespace ferrule::ferrobase::socket
