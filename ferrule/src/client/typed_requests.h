// typed_requests.h - the typed requests of the client's features, each a
// builder and a reader of the stanza layer run through execute_iq
// (typed_request.h).
//
//   auto lists = co_await execute_iq(client, DeviceListRequest{.users = users});
//   auto group = co_await execute_iq(client, GroupInfoRequest{.group = jid, .phash = cached});
#ifndef FERRULE_SRC_CLIENT_TYPED_REQUESTS_H
#define FERRULE_SRC_CLIENT_TYPED_REQUESTS_H

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/src/iq/blocklist/blocklist.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"
#include "ferrule/ferrobase/src/iq/usync/device_list_query.h"
#include "ferrule/ferrobase/src/iq/usync/device_lists.h"
#include "ferrule/ferrobase/src/stanza/privacy_settings.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/typed_request.h"

namespace ferrule::client {

namespace usync = ferrule::ferrobase::iq::usync;
namespace groups = ferrule::ferrobase::iq::groups;
namespace blocklist = ferrule::ferrobase::iq::blocklist;
using ferrule::ferrobase::binary::Jid;

/// The device lists of `users` by usync; a user the answer gives no list
/// for is left out (the reader logs it).
struct DeviceListRequest {
  std::vector<Jid> users;
  /// Lists already held, by bare JID: sent so the server can skip them.
  std::unordered_map<Jid, usync::KnownDeviceList> known_device_lists;

  /// The usync query under `id` (also its "sid").
  [[nodiscard]] InfoQuery build(std::string_view id) const;
  [[nodiscard]] std::expected<usync::UsyncDeviceLists, usync::UsyncParseError> parse(const Node& answer) const;
};

/// A group's metadata; null when the server answers "not modified" to the
/// participant hash the caller holds.
struct GroupInfoRequest {
  Jid group;
  std::optional<std::string> phash;

  [[nodiscard]] InfoQuery build(std::string_view id) const;
  [[nodiscard]] groups::GroupResult<std::shared_ptr<const groups::GroupMetadata>> parse(const Node& answer) const;
};

/// Sets a group's description, or removes it when `body` is absent. The
/// answer is not read.
struct GroupDescriptionRequest {
  Jid group;
  /// The new description's id, and the one it replaces when known.
  std::string id;
  std::optional<std::string> previous_id;
  std::optional<std::string> body;

  [[nodiscard]] InfoQuery build(std::string_view request_id) const;
};

/// Blocks or unblocks a contact. The answer is not read.
struct BlocklistUpdateRequest {
  blocklist::BlocklistChange change;

  [[nodiscard]] InfoQuery build(std::string_view id) const;
};

/// Asks the server to unlink this companion device (logout): namespace
/// "md", "set", waiting kWait instead of the default. The answer is not read.
struct RemoveCompanionDeviceRequest {
  /// The account's own JID (the device being removed).
  Jid own_jid;
  static constexpr std::chrono::seconds kWait{3};

  /// <remove-companion-device jid="{own}" reason="user_initiated"/>.
  [[nodiscard]] InfoQuery build(std::string_view id) const;
};

/// The account's privacy settings: a "get" in namespace "privacy" holding
/// an empty <privacy>; the answer's categories in the server's order.
struct PrivacySettingsRequest {
  [[nodiscard]] InfoQuery build(std::string_view id) const;
  /// "<privacy> child not found" without the child; "missing name in
  /// category" / "missing value in category" for an incomplete category.
  [[nodiscard]] std::expected<std::vector<ferrule::ferrobase::stanza::PrivacySetting>,
                              ferrule::ferrobase::support::GeneralError>
  parse(const Node& answer) const;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_TYPED_REQUESTS_H
