#include "ferrule/src/features/contacts_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/src/features/detail/variant_debug.h"

namespace ferrule::features {

namespace support = ferrobase::support;

UsernameQueryError UsernameQueryError::invalid_length(std::size_t length) {
  UsernameQueryError error(Kind::InvalidLength);
  error.length_ = length;
  return error;
}

UsernameQueryError UsernameQueryError::invalid_query(support::GeneralError check_error) {
  UsernameQueryError error(Kind::InvalidQuery);
  error.inner_ = check_error.boxed();
  return error;
}

std::string UsernameQueryError::message() const {
  if (kind_ == Kind::InvalidLength) {
    return "username length " + std::to_string(length_) + " is outside the " +
           std::to_string(kMinUsernameLength) + "..=" + std::to_string(kMaxUsernameLength) +
           " the server accepts";
  }
  return "the username query is not a valid usync query: " + inner_->to_string();
}

std::string UsernameQueryError::debug(bool pretty) const {
  if (kind_ == Kind::InvalidLength) {
    return support::DebugTuple("InvalidLength", pretty).field(support::debug_number(length_)).finish();
  }
  return detail::wrapped_debug("InvalidQuery", inner_, pretty);
}

std::expected<void, UsernameQueryError> check_username_length(std::string_view username) {
  std::size_t characters = 0;
  for (const char c : username) {
    // Every byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++characters;
  }
  if (characters < kMinUsernameLength || characters > kMaxUsernameLength) {
    return std::unexpected(UsernameQueryError::invalid_length(characters));
  }
  return {};
}

ContactsError ContactsError::request(request::IqError iq_error) {
  ContactsError error(Kind::Request);
  error.inner_ = support::box_error(std::move(iq_error));
  return error;
}

ContactsError ContactsError::unsupported_jid(std::string text) {
  ContactsError error(Kind::UnsupportedJid);
  error.text_ = std::move(text);
  return error;
}

ContactsError ContactsError::username(UsernameQueryError username_error) {
  ContactsError error(Kind::Username);
  error.inner_ = support::box_error(std::move(username_error));
  return error;
}

const request::IqError* ContactsError::iq_error() const {
  return kind_ == Kind::Request ? support::error_as<request::IqError>(inner_.get()) : nullptr;
}

const UsernameQueryError* ContactsError::username_error() const {
  return kind_ == Kind::Username ? support::error_as<UsernameQueryError>(inner_.get()) : nullptr;
}

std::string ContactsError::message() const {
  if (kind_ == Kind::UnsupportedJid) return "unsupported contact JID: " + text_;
  return inner_->to_string();
}

std::string ContactsError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::Request:
      return detail::wrapped_debug("Request", inner_, pretty);
    case Kind::UnsupportedJid:
      return detail::text_debug("UnsupportedJid", text_, pretty);
    case Kind::Username:
      return detail::wrapped_debug("Username", inner_, pretty);
  }
  return {};
}

}  // namespace ferrule::features
