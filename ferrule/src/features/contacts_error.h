// contacts_error.h - the failure of a contact query, and the rejection of a
// username lookup before it is sent.
#ifndef FERRULE_SRC_FEATURES_CONTACTS_ERROR_H
#define FERRULE_SRC_FEATURES_CONTACTS_ERROR_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::features {

/// The usernames the server accepts are this many characters long, bounds
/// included.
inline constexpr std::size_t kMinUsernameLength = 3;
inline constexpr std::size_t kMaxUsernameLength = 35;

/// A username lookup refused before it is sent.
class UsernameQueryError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { InvalidLength, InvalidQuery };

  [[nodiscard]] static UsernameQueryError invalid_length(std::size_t length);
  /// The usync query built for the lookup is not valid; `error` is the
  /// query check's error.
  [[nodiscard]] static UsernameQueryError invalid_query(ferrobase::support::GeneralError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  /// InvalidLength's length, in characters.
  [[nodiscard]] std::size_t length() const { return length_; }

  /// "username length 2 is outside the 3..=35 the server accepts", or "the
  /// username query is not a valid usync query: <the check's text>".
  [[nodiscard]] std::string message() const;
  /// `InvalidLength(2)`, `InvalidQuery(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// InvalidQuery's check error; else null.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit UsernameQueryError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::size_t length_ = 0;
  ferrobase::support::BoxedError inner_;
};

/// Checks that `username` has an accepted length; the length counts
/// characters (UTF-8 sequences), not bytes.
[[nodiscard]] std::expected<void, UsernameQueryError> check_username_length(std::string_view username);

/// A contact query failed.
class ContactsError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { Request, UnsupportedJid, Username };

  [[nodiscard]] static ContactsError request(request::IqError error);
  [[nodiscard]] static ContactsError unsupported_jid(std::string text);
  [[nodiscard]] static ContactsError username(UsernameQueryError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::IqError* iq_error() const;
  [[nodiscard]] const UsernameQueryError* username_error() const;
  /// UnsupportedJid's text.
  [[nodiscard]] const std::string& text() const { return text_; }

  /// The wrapped error's text, or "unsupported contact JID: ..".
  [[nodiscard]] std::string message() const;
  /// `Request(..)`, `UnsupportedJid("..")`, `Username(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit ContactsError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::features

#endif  // FERRULE_SRC_FEATURES_CONTACTS_ERROR_H
