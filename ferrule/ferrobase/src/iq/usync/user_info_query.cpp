// user_info_query.cpp - the full user-info lookup.
#include "ferrule/ferrobase/src/iq/usync/user_info_query.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/iq/usync/user_accessors.h"
#include "ferrule/ferrobase/src/iq/usync/usync_query.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::usync {

namespace {

template <typename T>
UserInfoField<T> field_of(const UsyncProtocolResult* result, auto read) {
  if (result == nullptr) return std::nullopt;
  if (result->error) return std::variant<T, UsyncErrorInfo>(*result->error);
  std::optional<T> value = read(*result);
  if (!value) return std::nullopt;
  return std::variant<T, UsyncErrorInfo>(std::move(*value));
}

UserInfo user_info_of(const UsyncUserResult& user) {
  using Tag = UsyncProtocolResultTag;
  UserInfo info;
  info.devices = field_of<std::vector<std::uint16_t>>(
      user.first(Tag::Devices),
      [](const UsyncProtocolResult& result) -> std::optional<std::vector<std::uint16_t>> {
        std::vector<std::uint16_t> ids;
        const auto* devices = result.get<UsyncDevicesResult>();
        if (devices != nullptr && devices->device_list) {
          for (const auto& device : devices->device_list->devices) ids.push_back(device.id);
        }
        return ids;
      });
  info.status = field_of<std::string>(user.first(Tag::Status), [](const UsyncProtocolResult& result) {
    const auto* status = result.get<UsyncStatusResult>();
    return status != nullptr ? status->text : std::nullopt;
  });
  info.picture_id = field_of<std::string>(
      user.first(Tag::Picture), [](const UsyncProtocolResult& result) -> std::optional<std::string> {
        const auto* picture = result.get<UsyncPictureResult>();
        if (picture == nullptr) return std::nullopt;
        return std::to_string(picture->id);
      });
  info.lid = field_of<Jid>(user.first(Tag::Lid), [](const UsyncProtocolResult& result) {
    const auto* lid = result.get<UsyncLidResult>();
    return lid != nullptr ? lid->lid : std::nullopt;
  });
  info.business =
      field_of<UsyncBusinessResult>(user.first(Tag::Business), [](const UsyncProtocolResult& result) {
        const auto* business = result.get<UsyncBusinessResult>();
        return business != nullptr ? std::optional<UsyncBusinessResult>(*business) : std::nullopt;
      });
  info.username = field_of<std::string>(user.first(Tag::Username), [](const UsyncProtocolResult& result) {
    const auto* username = result.get<UsyncUsernameResult>();
    return username != nullptr ? username->username : std::nullopt;
  });
  return info;
}

}  // namespace

InfoQuery build_user_info_query(std::span<const Jid> users, std::string_view sid) {
  return build_user_info_query(
      UserInfoRequest{.users = {users.begin(), users.end()}, .sid = std::string(sid), .tc_tokens = {}});
}

InfoQuery build_user_info_query(const UserInfoRequest& request) {
  using Tag = UsyncProtocolResultTag;
  const auto& users = request.users;
  const std::string_view sid = request.sid;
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
    if (const auto token = request.tc_tokens.find(user.jid->to_string()); token != request.tc_tokens.end()) {
      user.tc_token = token->second;
    }
    query.users.push_back(std::move(user));
  }
  return build_query_node(query, sid);
}

std::expected<std::unordered_map<Jid, UserInfo>, UsyncParseError> collect_user_info(const NodeRef& answer) {
  ORVO_TRY(response, parse_response(answer));
  for (const auto& summary : response.summaries) {
    if (!summary.error) continue;
    switch (summary.kind) {
      case UsyncProtocolKind::Devices:
      case UsyncProtocolKind::Contact:
      case UsyncProtocolKind::Picture:
      case UsyncProtocolKind::Status:
      case UsyncProtocolKind::Business:
      case UsyncProtocolKind::Lid:
        return std::unexpected(
            UsyncParseError::protocol(protocol_error_text(to_text(summary.kind), *summary.error)));
      case UsyncProtocolKind::Username: {
        const auto log = support::logger_for("usync");
        if (!log->should_log(spdlog::level::warn)) break;
        if (const auto warning = protocol_warning(std::span(&summary, 1), summary.kind))
          log->warn("{}", *warning);
        break;
      }
      default:
        break;
    }
  }
  std::unordered_map<Jid, UserInfo> out;
  for (const auto& user : response.users) {
    if (!user.jid) continue;
    out.insert_or_assign(*user.jid, user_info_of(user));
  }
  return out;
}

std::expected<std::unordered_map<Jid, UserInfo>, UsyncParseError> collect_user_info(const Node& answer) {
  return collect_user_info(answer.as_ref());
}

}  // namespace ferrule::ferrobase::iq::usync
