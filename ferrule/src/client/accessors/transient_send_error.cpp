// transient_send_error.cpp - the connection-gone test of send failures.
#include "ferrule/src/client/accessors/transient_send_error.h"

#include "ferrule/ferrobase/src/socket/send_error.h"
#include "ferrule/src/request/iq_response_error.h"

namespace ferrule::client::accessors {

using ferrule::ferrobase::socket::EncryptSendError;
using ferrule::ferrobase::socket::EncryptSendErrorKind;
using ferrule::request::ClientError;
using ferrule::request::IqError;
using ferrule::request::IqResponseError;

namespace {

/// Wrappers are looked through at most this deep.
constexpr int kMaxDepth = 8;

bool encrypt_send_gone(const EncryptSendError& error) {
  switch (error.kind()) {
    case EncryptSendErrorKind::Transport:
    case EncryptSendErrorKind::ChannelClosed:
    case EncryptSendErrorKind::Poisoned:
      return true;
    default:
      return false;
  }
}

bool client_gone(const ClientError& error, int depth);

bool iq_gone(const IqError& error, int depth) {
  if (depth > kMaxDepth) return false;
  switch (error.kind()) {
    case IqError::Kind::NotConnected:
    case IqError::Kind::Disconnected:
    case IqError::Kind::InternalChannelClosed:
      return true;
    case IqError::Kind::Unclassified: {
      const auto* inner = error.unclassified_error();
      if (inner == nullptr) return false;
      const auto kind = inner->kind();
      return kind == IqResponseError::Kind::NotConnected || kind == IqResponseError::Kind::Disconnected ||
             kind == IqResponseError::Kind::InternalChannelClosed;
    }
    case IqError::Kind::EncryptSend:
      return error.encrypt_send_error() != nullptr && encrypt_send_gone(*error.encrypt_send_error());
    case IqError::Kind::ClientState:
      return error.client_error() != nullptr && client_gone(*error.client_error(), depth + 1);
    default:
      return false;
  }
}

bool client_gone(const ClientError& error, int depth) {
  if (depth > kMaxDepth) return false;
  switch (error.kind()) {
    case ClientError::Kind::NotConnected:
      return true;
    case ClientError::Kind::EncryptSend:
      return error.encrypt_send_error() != nullptr && encrypt_send_gone(*error.encrypt_send_error());
    case ClientError::Kind::Iq:
      return error.iq_error() != nullptr && iq_gone(*error.iq_error(), depth + 1);
    default:
      return false;
  }
}

}  // namespace

bool is_transient(const ClientError& error) {
  return client_gone(error, 0);
}

bool is_transient(const IqError& error) {
  return iq_gone(error, 0);
}

}  // namespace ferrule::client::accessors
