// user_accessors.h - what the users of a parsed usync answer read out of
// one user's results, and the warning for a protocol the result section
// reports as failed.
//
// Each accessor looks at the first result of its protocol only.
//
//   if (auto lid = user_lid(user); lid && *lid && **lid) store(**lid);
//   log_protocol_warning(response.summaries, UsyncProtocolKind::Lid);
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USER_ACCESSORS_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USER_ACCESSORS_H

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

namespace ferrule::ferrobase::iq::usync {

/// None when the user has no lid result; its error when the result carries
/// one; else the LID, which the answer may have left out.
[[nodiscard]] std::optional<std::expected<std::optional<Jid>, UsyncErrorInfo>> user_lid(const UsyncUserResult& user);

/// The username of the first contact result when that result is no error
/// and the username is present and not empty.
[[nodiscard]] std::optional<std::string> contact_username(const UsyncUserResult& user);

/// None when the user has no business result; its error when it carries
/// one; else a copy of its verified name (none when the answer gave none).
[[nodiscard]] std::optional<std::expected<std::optional<stanza::VerifiedName>, UsyncErrorInfo>> user_business(
    const UsyncUserResult& user);

/// The username accessor's answer: the name, and the error of the username
/// protocol when it failed (the name is then the contact's).
struct UsernameLookup {
  std::optional<std::string> username;
  std::optional<UsyncErrorInfo> error;
  friend bool operator==(const UsernameLookup&, const UsernameLookup&) = default;
};

/// With a username result: its text when present and not empty, else none;
/// when that result is an error, the contact username with the error.
/// Without a username result: the contact username.
[[nodiscard]] UsernameLookup user_username(const UsyncUserResult& user);

/// "<error text>; continuing with returned users" when the first summary of
/// `kind` carries an error; none when there is no such summary or it
/// carries none (later summaries of the kind are not looked at).
[[nodiscard]] std::optional<std::string> protocol_warning(std::span<const UsyncProtocolSummary> summaries,
                                                          UsyncProtocolKind kind);

/// protocol_warning written at warn level to "ferrobase::iq::usync"; nothing
/// when there is none or warnings are off.
void log_protocol_warning(std::span<const UsyncProtocolSummary> summaries, UsyncProtocolKind kind);

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USER_ACCESSORS_H
