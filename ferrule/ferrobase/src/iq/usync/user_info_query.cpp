// user_info_query.cpp - the full user-info lookup.
#include "ferrule/ferrobase/src/iq/usync/user_info_query.h"

#include <array>

#include "ferrule/ferrobase/src/iq/usync/user_accessors.h"
#include "ferrule/ferrobase/src/iq/usync/usync_query.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::usync {

InfoQuery build_user_info_query(std::span<const Jid> users, std::string_view sid) {
  using Tag = UsyncProtocolResultTag;
  UsyncQuery query{.protocols = {UsyncProtocol::of(Tag::Business), UsyncProtocol::of(Tag::Status),
                                 UsyncProtocol::of(Tag::Picture), UsyncProtocol::of(Tag::Devices),
                                 UsyncProtocol::of(Tag::Lid), UsyncProtocol::of(Tag::Username)},
                   .users = {},
                   .mode = UsyncMode::Full,
                   .context = UsyncContext::Background};
  query.users.reserve(users.size());
  for (const auto& jid : users) {
    UsyncUser user;
    user.jid = jid.to_bare();
    query.users.push_back(std::move(user));
  }
  return build_query_node(query, sid);
}

std::expected<UsyncResponse, UsyncParseError> parse_user_info_response(const NodeRef& answer) {
  ORVO_TRY(response, parse_response(answer));
  static constexpr std::array<UsyncProtocolKind, 6> kAsked = {
      UsyncProtocolKind::Business, UsyncProtocolKind::Status, UsyncProtocolKind::Picture,
      UsyncProtocolKind::Devices,  UsyncProtocolKind::Lid,    UsyncProtocolKind::Username};
  for (const auto kind : kAsked) log_protocol_warning(response.summaries, kind);
  return response;
}

}  // namespace ferrule::ferrobase::iq::usync
