// typed_requests.cpp - builders and readers of the typed requests.
#include "ferrule/src/client/typed_requests.h"

#include <utility>

#include "ferrule/ferrobase/src/iq/groups/admin_requests.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata_parser.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::client {

InfoQuery DeviceListRequest::build(std::string_view id) const {
  return usync::build_device_list_iq(
      usync::DeviceListQuery{.users = users, .sid = std::string(id), .known_device_lists = known_device_lists});
}

std::expected<usync::UsyncDeviceLists, usync::UsyncParseError> DeviceListRequest::parse(const Node& answer) const {
  ORVO_TRY(response, usync::parse_response(answer));
  return usync::parse_device_lists(std::move(response));
}

InfoQuery GroupInfoRequest::build(std::string_view /*id*/) const {
  return groups::build_group_info_iq(group, phash ? std::optional<std::string_view>(*phash) : std::nullopt);
}

groups::GroupResult<std::shared_ptr<const groups::GroupMetadata>> GroupInfoRequest::parse(const Node& answer) const {
  ORVO_TRY(metadata, groups::parse_group_response(answer.as_ref()));
  return std::shared_ptr<const groups::GroupMetadata>(std::move(metadata));
}

InfoQuery GroupDescriptionRequest::build(std::string_view /*request_id*/) const {
  const auto previous = previous_id ? std::optional<std::string_view>(*previous_id) : std::nullopt;
  const auto text = body ? std::optional<std::string_view>(*body) : std::nullopt;
  return groups::build_description_iq(group, id, previous, text);
}

InfoQuery BlocklistUpdateRequest::build(std::string_view /*id*/) const { return blocklist::build_change_iq(change); }

InfoQuery RemoveCompanionDeviceRequest::build(std::string_view /*id*/) const {
  using ferrule::ferrobase::binary::NodeBuilder;
  auto query = ferrule::ferrobase::iq::new_set(
      "md", ferrule::ferrobase::iq::server_jid(),
      std::vector<Node>{
          NodeBuilder("remove-companion-device").attr_jid("jid", own_jid).attr("reason", "user_initiated").build()});
  query.timeout = kWait;
  return query;
}

InfoQuery PrivacySettingsRequest::build(std::string_view /*id*/) const {
  using ferrule::ferrobase::binary::NodeBuilder;
  return ferrule::ferrobase::iq::new_get("privacy", ferrule::ferrobase::iq::server_jid(),
                                         std::vector<Node>{NodeBuilder("privacy").build()});
}

std::expected<std::vector<ferrule::ferrobase::stanza::PrivacySetting>, ferrule::ferrobase::support::GeneralError>
PrivacySettingsRequest::parse(const Node& answer) const {
  using ferrule::ferrobase::support::GeneralError;
  namespace stanza = ferrule::ferrobase::stanza;
  const Node* privacy = nullptr;
  if (const auto* children = answer.children()) {
    for (const auto& child : *children) {
      if (child.tag.view() == "privacy") {
        privacy = &child;
        break;
      }
    }
  }
  if (privacy == nullptr) return std::unexpected(GeneralError::msg("<privacy> child not found"));
  std::vector<stanza::PrivacySetting> settings;
  const auto* categories = privacy->children();
  if (categories == nullptr) return settings;
  for (const auto& category : *categories) {
    if (category.tag.view() != "category") continue;
    const auto name = category.attr_str("name");
    if (!name) return std::unexpected(GeneralError::msg("missing name in category"));
    const auto value = category.attr_str("value");
    if (!value) return std::unexpected(GeneralError::msg("missing value in category"));
    settings.push_back(stanza::PrivacySetting{stanza::PrivacyCategory::parse(name->view()),
                                              stanza::PrivacyValue::parse(value->view())});
  }
  return settings;
}

}  // namespace ferrule::client
