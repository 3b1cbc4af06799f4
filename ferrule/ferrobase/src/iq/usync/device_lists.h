// device_lists.h - the per-user device lists and the phone-number/LID pairs
// that a parsed usync answer carries.
//
// The readers here do no logging: what the service answered oddly about a
// user comes back as warning texts with the result, and the caller writes
// them to the log target "ferrobase::iq::usync" at warn level.
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_DEVICE_LISTS_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_DEVICE_LISTS_H

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

namespace ferrule::ferrobase::iq::usync {

/// The two user parts of one person: phone number, then LID (texts only).
struct PnLidPair {
  std::string pn;
  std::string lid;
  friend bool operator==(const PnLidPair&, const PnLidPair&) = default;
};

/// One user's devices as the answer gave them.
struct UserDeviceList {
  std::vector<UsyncDevice> devices;
  /// Absent when the answer had none or only the primary was kept.
  std::optional<std::string> hash;
  /// The signed key-index list; absent when missing or empty.
  std::optional<Bytes> key_index_bytes;
  Jid jid;
  friend bool operator==(const UserDeviceList&, const UserDeviceList&) = default;
};

struct UsyncDeviceLists {
  /// In the order of the answer's users.
  std::vector<UserDeviceList> lists;
  /// In the order of the answer's users.
  std::vector<PnLidPair> pairs;
  /// What to log at warn level: skipped users, devices dropped for want of a
  /// signed key-index list, a devices error of the result section.
  std::vector<std::string> warnings;
  friend bool operator==(const UsyncDeviceLists&, const UsyncDeviceLists&) = default;
};

/// Whether users on `server` are phone-number users (Pn, Hosted).
[[nodiscard]] bool is_pn_server(binary::JidServer server) noexcept;
/// Whether users on `server` are LID users (Lid, HostedLid).
[[nodiscard]] bool is_lid_server(binary::JidServer server) noexcept;

/// The pair a user result reveals: a phone-number user with a LID result,
/// or a LID user with a phone-number "pn_jid"; none otherwise.
[[nodiscard]] std::optional<PnLidPair> pair_of(const UsyncUserResult& user);

/// The device lists of `response`. Fails (Protocol) when the result section
/// reports an error of the contact, picture, status, business or lid
/// protocol. A user without a usable device list is skipped with a warning.
/// A list with companion devices but no signed key-index list keeps only
/// the primary device (and no hash): companions cannot be trusted unsigned.
[[nodiscard]] std::expected<UsyncDeviceLists, UsyncParseError> parse_device_lists(UsyncResponse response);

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_DEVICE_LISTS_H
