// usync_query_error.cpp - texts and debug forms of a refused usync query.
#include "ferrule/ferrobase/src/iq/usync/usync_query_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

/// What follows "USync user at index N " for the user errors.
std::string_view query_error_tail(UsyncQueryError::Kind kind) noexcept {
  using Kind = UsyncQueryError::Kind;
  switch (kind) {
    case Kind::MissingUserIdentity: return "has no identity";
    case Kind::InvalidUserJid: return "has an invalid JID: ";
    case Kind::InvalidPnJid: return "has a non-PN pn_jid value";
    case Kind::EmptyPhone: return "has an empty phone number";
    case Kind::InvalidPhone: return "has an invalid phone number";
    case Kind::EmptyUsername: return "has an empty username";
    case Kind::UsernamePinWithoutUsername: return "has a username pin without a username";
    case Kind::InvalidKnownLid: return "has a non-LID known_lid value";
    case Kind::EmptyDeviceHash: return "has an empty device hash";
    case Kind::ConflictingContactInputs: return "has conflicting contact inputs";
    case Kind::ContactInputWithoutProtocol: return "has contact input without the contact protocol";
    case Kind::DeviceSyncWithoutProtocol: return "has device sync input without the devices protocol";
    case Kind::TcTokenWithoutProtocol: return "has a trusted-contact token without the status protocol";
    case Kind::PersonaIdWithoutProtocol: return "has a persona ID without the bot protocol";
    case Kind::KnownLidWithoutProtocol: return "has a known LID unused by the selected protocols";
    case Kind::EmptyProtocols:
    case Kind::EmptyUsers:
    case Kind::DuplicateProtocol:
    case Kind::EmptyFeatureSet:
    case Kind::EmptySid:
      break;
  }
  return {};
}

bool is_query_user_error(UsyncQueryError::Kind kind) noexcept { return !query_error_tail(kind).empty(); }

}  // namespace

UsyncQueryError UsyncQueryError::duplicate(UsyncProtocolKind protocol) {
  UsyncQueryError error(Kind::DuplicateProtocol);
  error.protocol_ = protocol;
  return error;
}

UsyncQueryError UsyncQueryError::at(Kind kind, std::size_t index) {
  UsyncQueryError error(kind);
  error.index_ = index;
  return error;
}

UsyncQueryError UsyncQueryError::invalid_user_jid(std::size_t index, std::string jid) {
  UsyncQueryError error(Kind::InvalidUserJid);
  error.index_ = index;
  error.jid_ = std::move(jid);
  return error;
}

std::string_view UsyncQueryError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::EmptyProtocols: return "EmptyProtocols";
    case Kind::EmptyUsers: return "EmptyUsers";
    case Kind::DuplicateProtocol: return "DuplicateProtocol";
    case Kind::EmptyFeatureSet: return "EmptyFeatureSet";
    case Kind::MissingUserIdentity: return "MissingUserIdentity";
    case Kind::InvalidUserJid: return "InvalidUserJid";
    case Kind::InvalidPnJid: return "InvalidPnJid";
    case Kind::EmptyPhone: return "EmptyPhone";
    case Kind::InvalidPhone: return "InvalidPhone";
    case Kind::EmptyUsername: return "EmptyUsername";
    case Kind::UsernamePinWithoutUsername: return "UsernamePinWithoutUsername";
    case Kind::InvalidKnownLid: return "InvalidKnownLid";
    case Kind::EmptyDeviceHash: return "EmptyDeviceHash";
    case Kind::ConflictingContactInputs: return "ConflictingContactInputs";
    case Kind::ContactInputWithoutProtocol: return "ContactInputWithoutProtocol";
    case Kind::DeviceSyncWithoutProtocol: return "DeviceSyncWithoutProtocol";
    case Kind::TcTokenWithoutProtocol: return "TcTokenWithoutProtocol";
    case Kind::PersonaIdWithoutProtocol: return "PersonaIdWithoutProtocol";
    case Kind::KnownLidWithoutProtocol: return "KnownLidWithoutProtocol";
    case Kind::EmptySid: return "EmptySid";
  }
  return "EmptySid";
}

std::string UsyncQueryError::message() const {
  switch (kind_) {
    case Kind::EmptyProtocols: return "a USync query must contain at least one protocol";
    case Kind::EmptyUsers: return "a USync query must contain at least one user";
    case Kind::DuplicateProtocol: return "duplicate USync protocol: " + std::string(to_text(protocol_));
    case Kind::EmptyFeatureSet: return "the USync feature protocol requires at least one feature";
    case Kind::EmptySid: return "USync sid must not be empty";
    default: break;
  }
  std::string text = "USync user at index " + std::to_string(index_) + " ";
  text += query_error_tail(kind_);
  if (kind_ == Kind::InvalidUserJid) text += jid_;
  return text;
}

std::string UsyncQueryError::debug_string() const {
  if (kind_ == Kind::DuplicateProtocol) return support::debug_tuple(kind_name(), to_text(protocol_));
  if (!is_query_user_error(kind_)) return std::string(kind_name());
  std::string text(kind_name());
  text += " { index: " + std::to_string(index_);
  if (kind_ == Kind::InvalidUserJid) text += ", jid: " + support::debug_quoted(jid_);
  text += " }";
  return text;
}

}  // namespace ferrule::ferrobase::iq::usync
