// presence_error.h - the failures of sending presence, of profile
// operations (push name, status text) and of sending a chat state.
//
// The variants that wrap another error show its text alone and report it as
// the cause, so the client's error classification finds a wrapped
// ClientError or IqError by walking the chain.
#ifndef FERRULE_SRC_FEATURES_PRESENCE_ERROR_H
#define FERRULE_SRC_FEATURES_PRESENCE_ERROR_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::features {

/// Sending presence failed. The client logs the debug form.
class PresenceError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { PushNameEmpty, Client, Other };

  [[nodiscard]] static PresenceError push_name_empty() { return PresenceError(Kind::PushNameEmpty, nullptr); }
  [[nodiscard]] static PresenceError client(request::ClientError error);
  [[nodiscard]] static PresenceError other(ferrobase::support::GeneralError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::ClientError* client_error() const;

  /// "cannot send presence without a push name set", or the wrapped text.
  [[nodiscard]] std::string message() const;
  /// `PushNameEmpty`, `Client(..)`, `Other(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  PresenceError(Kind kind, ferrobase::support::BoxedError inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  ferrobase::support::BoxedError inner_;
};

/// A profile operation failed.
class ProfileError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { Iq, Client, InvalidArgument, Other };

  [[nodiscard]] static ProfileError iq(request::IqError error);
  [[nodiscard]] static ProfileError client(request::ClientError error);
  [[nodiscard]] static ProfileError invalid_argument(std::string text);
  [[nodiscard]] static ProfileError other(ferrobase::support::GeneralError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::IqError* iq_error() const;
  [[nodiscard]] const request::ClientError* client_error() const;
  /// InvalidArgument's text.
  [[nodiscard]] const std::string& text() const { return text_; }

  /// "invalid argument: ..", or the wrapped text.
  [[nodiscard]] std::string message() const;
  /// `Iq(..)`, `Client(..)`, `InvalidArgument("..")`, `Other(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit ProfileError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  ferrobase::support::BoxedError inner_;
};

/// Sending a chat state failed: a client error, shown as its text alone.
class ChatstateError {
 public:
  explicit ChatstateError(request::ClientError error);

  [[nodiscard]] const request::ClientError& client_error() const;
  [[nodiscard]] std::string message() const { return inner_->to_string(); }
  /// `Client(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::features

#endif  // FERRULE_SRC_FEATURES_PRESENCE_ERROR_H
