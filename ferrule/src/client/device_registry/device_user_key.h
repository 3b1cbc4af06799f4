// device_user_key.h - the key under which the device registry caches and
// invalidates the devices of one user: both identities when the mapping is
// known (keyed by the one the caller started from), or the one user alone.
//
// The log line "Invalidated device cache for user: " prints its debug form,
// e.g. `LidWithPn { lid: "100200", pn: "15551234" }`.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_USER_KEY_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_USER_KEY_H

#include <string>
#include <variant>

namespace ferrule::client::device_registry {

struct DeviceUserKey {
  /// A LID user whose phone number is known (bare user texts).
  struct LidWithPn {
    std::string lid;
    std::string pn;
    friend bool operator==(const LidWithPn&, const LidWithPn&) = default;
  };
  /// A phone-number user whose LID is known (bare user texts).
  struct PnWithLid {
    std::string lid;
    std::string pn;
    friend bool operator==(const PnWithLid&, const PnWithLid&) = default;
  };
  /// A user with no known counterpart.
  struct Unknown {
    std::string user;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<LidWithPn, PnWithLid, Unknown> key;

  /// `LidWithPn { lid: "..", pn: ".." }`, `PnWithLid { .. }`, `Unknown { user: ".." }`.
  [[nodiscard]] std::string debug(bool pretty = false) const;

  friend bool operator==(const DeviceUserKey&, const DeviceUserKey&) = default;
};

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_USER_KEY_H
