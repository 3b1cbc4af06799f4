// device_list_query.cpp - the device-list and LID lookups and the checks of
// their answers.
#include "ferrule/ferrobase/src/iq/usync/device_list_query.h"

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/src/iq/usync/usync_query.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using binary::JidServer;

bool has_pair(const std::vector<PnLidPair>& pairs, std::string_view pn, std::string_view lid) {
  return std::ranges::any_of(pairs, [&](const PnLidPair& pair) { return pair.pn == pn && pair.lid == lid; });
}

/// Whether `list` answers for `requested`: the same user and server, or the
/// other identity of the same person by one of `pairs`.
bool answers_for(const Jid& requested, const UserDeviceList& list, const std::vector<PnLidPair>& pairs) {
  if (list.jid.user == requested.user && list.jid.server == requested.server) return true;
  if (pairs.empty()) return false;
  if (is_pn_server(requested.server) && is_lid_server(list.jid.server)) {
    return has_pair(pairs, requested.user.view(), list.jid.user.view());
  }
  if (is_lid_server(requested.server) && is_pn_server(list.jid.server)) {
    return has_pair(pairs, list.jid.user.view(), requested.user.view());
  }
  return false;
}

std::expected<UsyncDeviceLists, UsyncParseError> check_device_lists(std::span<const Jid> requested,
                                                                    UsyncDeviceLists lists) {
  for (const auto& jid : requested) {
    const auto match = std::ranges::find_if(
        lists.lists, [&](const UserDeviceList& list) { return answers_for(jid, list, lists.pairs); });
    if (match == lists.lists.end()) {
      return std::unexpected(UsyncParseError::omitted_user("device-list response omitted user " + jid.to_string()));
    }
    if (match->devices.empty()) {
      return std::unexpected(
          UsyncParseError::no_devices("device-list response returned no devices for " + jid.to_string()));
    }
  }
  return lists;
}

bool fails_user_query(UsyncProtocolKind kind) {
  return kind == UsyncProtocolKind::Devices || kind == UsyncProtocolKind::Contact ||
         kind == UsyncProtocolKind::Picture || kind == UsyncProtocolKind::Status ||
         kind == UsyncProtocolKind::Business || kind == UsyncProtocolKind::Lid;
}

std::expected<UserQueryResults, UsyncParseError> read_user_results(UsyncResponse response) {
  for (const auto& summary : response.summaries) {
    if (summary.error && fails_user_query(summary.kind)) {
      return std::unexpected(UsyncParseError::protocol(protocol_error_text(to_text(summary.kind), *summary.error)));
    }
  }
  UserQueryResults out;
  for (const auto& user : response.users) {
    if (!user.jid) continue;
    const auto* lid = user.first(UsyncProtocolResultTag::Lid);
    if (lid != nullptr && lid->error) {
      out.warnings.push_back(protocol_error_text("lid", *lid->error) + " for " + user.jid->to_string() +
                             "; skipping user");
      continue;
    }
    if (auto pair = pair_of(user)) out.pairs.push_back(std::move(*pair));
  }
  return out;
}

UsyncUser user_entry(const Jid& jid) {
  UsyncUser user;
  user.jid = jid.to_bare();
  return user;
}

}  // namespace

InfoQuery build_device_list_iq(const DeviceListQuery& query) {
  UsyncQuery usync{.protocols = {UsyncProtocol::of(UsyncProtocolResultTag::Devices)},
                   .users = {},
                   .mode = UsyncMode::Query,
                   .context = UsyncContext::Message};
  usync.users.reserve(query.users.size());
  for (const auto& jid : query.users) {
    auto user = user_entry(jid);
    if (!query.known_device_lists.empty()) {
      const auto known = query.known_device_lists.find(*user.jid);
      if (known != query.known_device_lists.end()) {
        user.device_sync = UsyncDeviceSync{.ts = static_cast<std::int64_t>(known->second.timestamp),
                                           .expected_ts = std::nullopt,
                                           .device_hash = known->second.device_hash};
      }
    }
    usync.users.push_back(std::move(user));
  }
  return build_query_node(usync, query.sid);
}

std::expected<UsyncDeviceLists, UsyncParseError> parse_device_list_response(std::span<const Jid> requested,
                                                                            const NodeRef& response) {
  ORVO_TRY(parsed, parse_response(response));
  ORVO_TRY(lists, parse_device_lists(std::move(parsed)));
  if (requested.empty()) return lists;
  return check_device_lists(requested, std::move(lists));
}

std::expected<UsyncDeviceLists, UsyncParseError> parse_device_list_response(std::span<const Jid> requested,
                                                                            const Node& response) {
  return parse_device_list_response(requested, response.as_ref());
}

InfoQuery build_user_query_iq(const LidQuery& query) {
  UsyncQuery usync{.protocols = {UsyncProtocol::of(UsyncProtocolResultTag::Lid)},
                   .users = {},
                   .mode = UsyncMode::Query,
                   .context = UsyncContext::Background};
  usync.users.reserve(query.users.size());
  for (const auto& jid : query.users) usync.users.push_back(user_entry(jid));
  return build_query_node(usync, query.sid);
}

std::expected<UserQueryResults, UsyncParseError> parse_user_results(const NodeRef& response) {
  ORVO_TRY(parsed, parse_response(response));
  return read_user_results(std::move(parsed));
}

std::expected<UserQueryResults, UsyncParseError> parse_user_results(const Node& response) {
  return parse_user_results(response.as_ref());
}

}  // namespace ferrule::ferrobase::iq::usync
