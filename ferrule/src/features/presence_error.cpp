#include "ferrule/src/features/presence_error.h"

#include <utility>

#include "ferrule/src/features/detail/variant_debug.h"

namespace ferrule::features {

namespace support = ferrobase::support;

PresenceError PresenceError::client(request::ClientError error) {
  return PresenceError(Kind::Client, support::box_error(std::move(error)));
}

PresenceError PresenceError::other(support::GeneralError error) {
  return PresenceError(Kind::Other, error.boxed());
}

const request::ClientError* PresenceError::client_error() const {
  return kind_ == Kind::Client ? support::error_as<request::ClientError>(inner_.get()) : nullptr;
}

std::string PresenceError::message() const {
  if (kind_ == Kind::PushNameEmpty) return "cannot send presence without a push name set";
  return inner_->to_string();
}

std::string PresenceError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::PushNameEmpty:
      return "PushNameEmpty";
    case Kind::Client:
      return detail::wrapped_debug("Client", inner_, pretty);
    case Kind::Other:
      return detail::wrapped_debug("Other", inner_, pretty);
  }
  return {};
}

ProfileError ProfileError::iq(request::IqError iq_error) {
  ProfileError error(Kind::Iq);
  error.inner_ = support::box_error(std::move(iq_error));
  return error;
}

ProfileError ProfileError::client(request::ClientError client_error) {
  ProfileError error(Kind::Client);
  error.inner_ = support::box_error(std::move(client_error));
  return error;
}

ProfileError ProfileError::invalid_argument(std::string text) {
  ProfileError error(Kind::InvalidArgument);
  error.text_ = std::move(text);
  return error;
}

ProfileError ProfileError::other(support::GeneralError general) {
  ProfileError error(Kind::Other);
  error.inner_ = general.boxed();
  return error;
}

const request::IqError* ProfileError::iq_error() const {
  return kind_ == Kind::Iq ? support::error_as<request::IqError>(inner_.get()) : nullptr;
}

const request::ClientError* ProfileError::client_error() const {
  return kind_ == Kind::Client ? support::error_as<request::ClientError>(inner_.get()) : nullptr;
}

std::string ProfileError::message() const {
  if (kind_ == Kind::InvalidArgument) return "invalid argument: " + text_;
  return inner_->to_string();
}

std::string ProfileError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::Iq:
      return detail::wrapped_debug("Iq", inner_, pretty);
    case Kind::Client:
      return detail::wrapped_debug("Client", inner_, pretty);
    case Kind::InvalidArgument:
      return detail::text_debug("InvalidArgument", text_, pretty);
    case Kind::Other:
      return detail::wrapped_debug("Other", inner_, pretty);
  }
  return {};
}

ChatstateError::ChatstateError(request::ClientError error) : inner_(support::box_error(std::move(error))) {}

const request::ClientError& ChatstateError::client_error() const {
  return *support::error_as<request::ClientError>(inner_.get());
}

std::string ChatstateError::debug(bool pretty) const {
  return detail::wrapped_debug("Client", inner_, pretty);
}

}  // namespace ferrule::features
