// user_info_query.h - the full user-info lookup: business, status,
// picture, devices, LID and username of a set of users in one usync query
// (mode "full", context "background").
//
//   auto request = build_user_info_query(users, client->generate_request_id());
//   ORVO_TRY(info, collect_user_info(answer));
//   for (const auto& [jid, user] : info) show(jid, user.username, user.business);
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USER_INFO_QUERY_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USER_INFO_QUERY_H

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

namespace ferrule::ferrobase::iq::usync {

/// One <user jid> per user (bare JID), asking business, status, picture,
/// devices, lid and username in that order.
[[nodiscard]] InfoQuery build_user_info_query(std::span<const Jid> users, std::string_view sid);

/// The user-info lookup of `users`, with the trusted-contact token of each
/// user whose bare JID text is in `tc_tokens`.
struct UserInfoRequest {
  std::vector<Jid> users;
  /// The query's session id.
  std::string sid;
  /// Bare JID text (user@server) -> that user's trusted-contact token.
  std::map<std::string, Bytes, std::less<>> tc_tokens;
};

/// build_user_info_query with each user's token (the status protocol's
/// <tctoken> child) where `request.tc_tokens` holds one.
[[nodiscard]] InfoQuery build_user_info_query(const UserInfoRequest& request);

/// A protocol's value for one user, or the error the server gave for it.
template <typename T>
using UserInfoField = std::optional<std::variant<T, UsyncErrorInfo>>;

/// What the lookup learned of one user; a field is empty when the answer
/// did not carry its protocol for the user.
struct UserInfo {
  /// Device ids, in result order.
  UserInfoField<std::vector<std::uint16_t>> devices;
  UserInfoField<std::string> status;
  /// The picture id in decimal.
  UserInfoField<std::string> picture_id;
  UserInfoField<Jid> lid;
  UserInfoField<UsyncBusinessResult> business;
  UserInfoField<std::string> username;
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

/// Reads the lookup's answer into one record per user JID (a JID answered
/// twice keeps the later record; users without a JID are skipped). A
/// protocol-level error of devices, contact, picture, status, business or
/// LID fails the lookup with "usync <tag> error <code|unknown>[: text]"
/// (Protocol); one of username is logged as a warning under "usync" and the
/// lookup goes on; the others are ignored.
[[nodiscard]] std::expected<std::unordered_map<Jid, UserInfo>, UsyncParseError> collect_user_info(
    const NodeRef& answer);
[[nodiscard]] std::expected<std::unordered_map<Jid, UserInfo>, UsyncParseError> collect_user_info(
    const Node& answer);

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USER_INFO_QUERY_H
