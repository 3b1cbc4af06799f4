// user_info_query.h - the full user-info lookup: business, status,
// picture, devices, LID and username of a set of users in one usync query
// (mode "full", context "background").
//
//   auto request = build_user_info_query(users, client->generate_request_id());
//   ORVO_TRY(info, parse_user_info_response(answer));
//   for (const auto& user : info.users) show(user_username(user), user_business(user));
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USER_INFO_QUERY_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USER_INFO_QUERY_H

#include <expected>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

namespace ferrule::ferrobase::iq::usync {

/// One <user jid> per user (bare JID), asking business, status, picture,
/// devices, lid and username in that order.
[[nodiscard]] InfoQuery build_user_info_query(std::span<const Jid> users, std::string_view sid);

/// Reads the answer; a protocol of the query that the result section
/// reports as failed is logged as a warning and the returned users are
/// kept. Read the users with the accessors of user_accessors.h.
[[nodiscard]] std::expected<UsyncResponse, UsyncParseError> parse_user_info_response(const NodeRef& answer);

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USER_INFO_QUERY_H
