// device_lists.cpp - device lists and LID pairs out of a usync answer.
#include "ferrule/ferrobase/src/iq/usync/device_lists.h"

#include <algorithm>
#include <utility>

namespace ferrule::ferrobase::iq::usync {

bool is_pn_server(binary::JidServer server) noexcept {
  return server == binary::JidServer::Pn || server == binary::JidServer::Hosted;
}
bool is_lid_server(binary::JidServer server) noexcept {
  return server == binary::JidServer::Lid || server == binary::JidServer::HostedLid;
}

namespace {

using binary::JidServer;

bool fails_device_lists(UsyncProtocolKind kind) {
  return kind == UsyncProtocolKind::Contact || kind == UsyncProtocolKind::Picture ||
         kind == UsyncProtocolKind::Status || kind == UsyncProtocolKind::Business || kind == UsyncProtocolKind::Lid;
}

std::string not_found(const Jid& jid) { return "<device-list> not found for user " + jid.to_string() + ", skipping"; }

/// Appends the user's device list to `out`, or a warning saying why it has
/// none.
void append_device_list(UsyncUserResult& user, UsyncDeviceLists& out) {
  const Jid& jid = *user.jid;
  const auto found = std::ranges::find(user.results, UsyncProtocolResultTag::Devices, &UsyncProtocolResult::tag);
  if (found == user.results.end()) {
    out.warnings.push_back(not_found(jid));
    return;
  }
  UsyncProtocolResult& result = *found;
  if (result.error) {
    out.warnings.push_back(protocol_error_text("devices", *result.error) + " for " + jid.to_string() +
                           "; skipping user");
    return;
  }
  auto* devices = std::get_if<UsyncDevicesResult>(&result.data);
  if (devices == nullptr || !devices->device_list) {
    out.warnings.push_back(not_found(jid));
    return;
  }
  auto& list = out.lists.emplace_back();
  list.jid = jid;
  list.devices = std::move(devices->device_list->devices);
  list.hash.swap(devices->device_list->hash);
  if (devices->key_index_list && devices->key_index_list->signed_key_bytes &&
      !devices->key_index_list->signed_key_bytes->empty()) {
    list.key_index_bytes.swap(devices->key_index_list->signed_key_bytes);
  }
  const bool has_companion =
      std::ranges::any_of(list.devices, [](const UsyncDevice& device) { return device.id != 0; });
  if (!has_companion || list.key_index_bytes) return;
  std::erase_if(list.devices, [](const UsyncDevice& device) { return device.id != 0; });
  if (list.devices.empty()) {
    out.warnings.push_back("User " + jid.to_string() + " has no signedKeyIndexBytes and no primary device, skipping");
    out.lists.pop_back();
    return;
  }
  out.warnings.push_back("User " + jid.to_string() +
                         " has companion devices but no signedKeyIndexBytes; keeping only the primary");
  list.hash.reset();
}

}  // namespace

std::optional<PnLidPair> pair_of(const UsyncUserResult& user) {
  if (!user.jid) return std::nullopt;
  const Jid& jid = *user.jid;
  if (is_pn_server(jid.server)) {
    const auto* lid = user.first(UsyncProtocolResultTag::Lid);
    if (lid == nullptr || lid->error) return std::nullopt;
    const auto* value = lid->get<UsyncLidResult>();
    if (value == nullptr || !value->lid) return std::nullopt;
    return PnLidPair{.pn = jid.user.str(), .lid = value->lid->user.str()};
  }
  if (is_lid_server(jid.server) && user.pn_jid && is_pn_server(user.pn_jid->server)) {
    return PnLidPair{.pn = user.pn_jid->user.str(), .lid = jid.user.str()};
  }
  return std::nullopt;
}

std::expected<UsyncDeviceLists, UsyncParseError> parse_device_lists(UsyncResponse response) {
  UsyncDeviceLists out;
  for (const auto& summary : response.summaries) {
    if (summary.error && fails_device_lists(summary.kind)) {
      return std::unexpected(UsyncParseError::protocol(protocol_error_text(to_text(summary.kind), *summary.error)));
    }
  }
  const auto devices_summary = std::ranges::find(response.summaries, UsyncProtocolKind::Devices,
                                                 &UsyncProtocolSummary::kind);
  if (devices_summary != response.summaries.end() && devices_summary->error) {
    out.warnings.push_back(protocol_error_text("devices", *devices_summary->error) +
                           "; continuing with returned users");
  }
  for (auto& user : response.users) {
    if (auto pair = pair_of(user)) out.pairs.push_back(std::move(*pair));
    if (!user.jid) continue;
    append_device_list(user, out);
  }
  return out;
}

}  // namespace ferrule::ferrobase::iq::usync
