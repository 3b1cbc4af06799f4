// send_error.cpp - texts, debug forms and causes of the send errors.
#include "ferrule/src/request/send_error.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::request {

namespace support = ferrule::ferrobase::support;

namespace {

constexpr std::array<std::string_view, 7> kSendErrorKindNames = {
    "Client", "NotLoggedIn", "Iq", "InvalidRequest", "NoRecipientDevice", "PrimaryDeviceRejected", "Internal",
};

}  // namespace

std::string_view kind_name(SendError::Kind kind) noexcept { return kSendErrorKindNames[static_cast<std::size_t>(kind)]; }

RecipientDeviceError RecipientDeviceError::encryption_failed(std::size_t attempted, GeneralError source) {
  RecipientDeviceError error;
  error.attempted_ = attempted;
  error.source_ = std::move(source);
  return error;
}

std::string RecipientDeviceError::message() const {
  if (is_unresolved()) return "no device resolved for the recipient";
  return fmt::format("encryption failed for all {} recipient device(s)", attempted_);
}

std::string RecipientDeviceError::debug_string(bool pretty) const {
  if (is_unresolved()) return "Unresolved";
  return support::DebugStruct("EncryptionFailed", pretty)
      .field("attempted", support::debug_number(attempted_))
      .field("source", source_->debug(pretty))
      .finish();
}

std::string PrimaryDeviceRejected::message() const {
  return fmt::format("the server rejected the primary device with code {}", code);
}

std::string PrimaryDeviceRejected::debug_string(bool pretty) const {
  return support::DebugStruct("PrimaryDeviceRejected", pretty).field("code", support::debug_number(code)).finish();
}

std::string RequiredSenderKeyDistributionError::message() const { return "required sender-key distribution failed"; }

std::string RequiredSenderKeyDistributionError::debug_string(bool pretty) const {
  return support::DebugStruct("RequiredSenderKeyDistributionError", pretty)
      .field("source", source.debug(pretty))
      .field("stale_device_users",
             support::debug_list(stale_device_users, [](const std::string& user) { return support::debug_quoted(user); },
                                 pretty))
      .finish();
}

SendError SendError::client(ClientError inner) {
  SendError error(Kind::Client);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

SendError SendError::iq(IqError inner) {
  SendError error(Kind::Iq);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

SendError SendError::invalid_request(std::string what) {
  SendError error(Kind::InvalidRequest);
  error.text_ = std::move(what);
  return error;
}

SendError SendError::no_recipient_device(RecipientDeviceError inner) {
  SendError error(Kind::NoRecipientDevice);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

SendError SendError::primary_device_rejected(PrimaryDeviceRejected inner) {
  SendError error(Kind::PrimaryDeviceRejected);
  error.inner_ = support::box_error(inner);
  return error;
}

SendError SendError::internal(GeneralError inner) {
  SendError error(Kind::Internal);
  error.inner_ = inner.boxed();
  error.general_ = std::move(inner);
  return error;
}

std::string SendError::message() const {
  switch (kind_) {
    case Kind::NotLoggedIn:
      return "client is not logged in";
    case Kind::Iq:
      return "IQ request failed: " + inner_->to_string();
    case Kind::InvalidRequest:
      return "invalid send request: " + text_;
    case Kind::Internal:
      return general_->message();
    case Kind::Client:
    case Kind::NoRecipientDevice:
    case Kind::PrimaryDeviceRejected:
      return inner_->to_string();
  }
  return "unknown send error";
}

std::string SendError::debug_string(bool pretty) const {
  const auto name = kind_name(kind_);
  switch (kind_) {
    case Kind::NotLoggedIn:
      return std::string(name);
    case Kind::InvalidRequest:
      return support::DebugTuple(name, pretty).field(support::debug_quoted(text_)).finish();
    case Kind::Internal:
      return support::DebugTuple(name, pretty).field(general_->debug(pretty)).finish();
    case Kind::Client:
    case Kind::Iq:
    case Kind::NoRecipientDevice:
    case Kind::PrimaryDeviceRejected:
      break;
  }
  return support::DebugTuple(name, pretty).field(inner_->debug_string(pretty)).finish();
}

}  // namespace ferrule::request
