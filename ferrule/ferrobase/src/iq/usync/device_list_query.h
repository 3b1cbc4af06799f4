// device_list_query.h - the two usync lookups the client makes most: the
// device lists of a set of users, and the phone-number/LID pairs of a set
// of users, with the checks their answers must pass.
//
//   auto request = build_device_list_iq(DeviceListQuery{.users = users, .sid = id});
//   ... send, wait for `answer` ...
//   ORVO_TRY(lists, parse_device_list_response(users, answer));
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_DEVICE_LIST_QUERY_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_DEVICE_LIST_QUERY_H

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/usync/device_lists.h"

namespace ferrule::ferrobase::iq::usync {

/// A device list the client already holds for a user.
struct KnownDeviceList {
  std::string device_hash;
  std::uint64_t timestamp = 0;
};

struct DeviceListQuery {
  /// Whose device lists are wanted, in order.
  std::vector<Jid> users;
  /// The usync "sid", written as given.
  std::string sid;
  /// Keyed by the user's bare JID.
  std::unordered_map<Jid, KnownDeviceList> known_device_lists;
};

struct LidQuery {
  std::vector<Jid> users;
  std::string sid;
};

/// The usync request for the device lists of `query.users` (devices
/// protocol, mode "query", context "message"): one <user jid> per user by
/// its bare JID, with <devices device_hash ts> when its list is known.
[[nodiscard]] InfoQuery build_device_list_iq(const DeviceListQuery& query);

/// Reads the answer to build_device_list_iq and checks that every requested
/// user came back with at least one device, directly or under its other
/// identity as a phone-number/LID pair of the answer tells. Fails with
/// OmittedUser ("device-list response omitted user <jid>") or NoDevices
/// ("device-list response returned no devices for <jid>") for the first
/// user that does not; lists of users not asked for are kept.
[[nodiscard]] std::expected<UsyncDeviceLists, UsyncParseError> parse_device_list_response(
    std::span<const Jid> requested, const NodeRef& response);
[[nodiscard]] std::expected<UsyncDeviceLists, UsyncParseError> parse_device_list_response(
    std::span<const Jid> requested, const Node& response);

/// The usync request for the LIDs of `query.users` (lid protocol, mode
/// "query", context "background"), one <user jid> per user by its bare JID.
[[nodiscard]] InfoQuery build_user_query_iq(const LidQuery& query);

/// The pairs an answer to build_user_query_iq reveals, in answer order.
struct UserQueryResults {
  std::vector<PnLidPair> pairs;
  /// One per user skipped for a lid error; the caller logs them at warn.
  std::vector<std::string> warnings;
};

/// Reads the answer to build_user_query_iq. Fails (Protocol) when the result
/// section reports an error of the devices, contact, picture, status,
/// business or lid protocol; a user whose lid result is an error is skipped
/// with a warning.
[[nodiscard]] std::expected<UserQueryResults, UsyncParseError> parse_user_results(const NodeRef& response);
[[nodiscard]] std::expected<UserQueryResults, UsyncParseError> parse_user_results(const Node& response);

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_DEVICE_LIST_QUERY_H
