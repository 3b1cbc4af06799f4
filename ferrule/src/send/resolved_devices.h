// resolved_devices.h - the device set of a send, fixed before anything is
// encrypted: for a direct message the recipient's devices and the own
// account's other devices (never the sending device), for a group the
// participants' devices; each remembers its participant hash once computed.
//
//   auto set = std::make_shared<const ResolvedDevices>(retain_recipient_devices(devices, own_pn, own_lid));
//   std::optional<std::string> phash = set->phash();
//
// A device is one of the own account's when its user and server are those
// of the own phone-number JID or of the own LID: the user digits alone
// never decide it, since a phone number and a LID may share digits.
#ifndef FERRULE_SRC_SEND_RESOLVED_DEVICES_H
#define FERRULE_SRC_SEND_RESOLVED_DEVICES_H

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/send/set_once.h"

namespace ferrule::send {

using ferrule::ferrobase::binary::Jid;

inline constexpr std::string_view kResolvedDevicesLogTarget = "ferrobase::send::resolved_devices";

/// Whether `device` is on the own account: the user and server of `own` or
/// of `own_lid`. Device, agent and integrator are not compared.
[[nodiscard]] bool is_own_account_device(const Jid& device, const Jid& own,
                                         const std::optional<Jid>& own_lid) noexcept;
/// Whether `device` is the sending device itself: an own-account device
/// (is_own_account_device) with the device number of the own JID of the
/// same server.
[[nodiscard]] bool is_sending_device(const Jid& device, const Jid& own,
                                     const std::optional<Jid>& own_lid) noexcept;

/// How the sessions of a direct-message device set are addressed: one JID
/// per device in device order (its LID form where known, else the device
/// itself), and the same list sorted in the JID order without duplicates
/// (the order its Signal-address locks are taken in).
struct SessionTargets {
  std::vector<Jid> alternates;
  std::vector<Jid> lock_order;
};

/// The devices of one direct-message send, shared by its steps (and by
/// later sends to the same recipient when the resolution cache hands the
/// same set out again).
class ResolvedDevices {
 public:
  /// `devices` holds the recipient's `recipient_count` devices first.
  ResolvedDevices(std::vector<Jid> devices, std::size_t recipient_count);

  ResolvedDevices(const ResolvedDevices&) = delete;
  ResolvedDevices& operator=(const ResolvedDevices&) = delete;
  ResolvedDevices(ResolvedDevices&& other) noexcept;
  ResolvedDevices& operator=(ResolvedDevices&&) = delete;
  ~ResolvedDevices() = default;

  [[nodiscard]] const std::vector<Jid>& devices() const noexcept { return devices_; }
  [[nodiscard]] std::size_t recipient_count() const noexcept { return recipient_count_; }
  [[nodiscard]] std::span<const Jid> recipient_devices() const noexcept {
    return std::span<const Jid>(devices_).first(recipient_count_);
  }
  [[nodiscard]] std::span<const Jid> own_devices() const noexcept {
    return std::span<const Jid>(devices_).subspan(recipient_count_);
  }

  /// The participant hash of every device of the set, computed at most
  /// once; none (with a warning, nothing stored) when it cannot be
  /// computed.
  [[nodiscard]] std::optional<std::string> phash() const;

  /// The session addressing computed for this set, or null while none is
  /// stored.
  [[nodiscard]] std::shared_ptr<const SessionTargets> session_targets() const;
  /// Stores `targets` unless some are stored (the first store wins) and
  /// returns the stored ones. Targets whose alternates are not one per
  /// device are never stored; they are returned as they are.
  std::shared_ptr<const SessionTargets> store_session_targets(std::shared_ptr<const SessionTargets> targets) const;

 private:
  std::vector<Jid> devices_;
  std::size_t recipient_count_;
  mutable SetOnce<std::string> phash_;
  mutable SetOnce<std::shared_ptr<const SessionTargets>> session_targets_;
};

/// The set of a direct message: `devices` without the sending device (under
/// either own form), the recipient's devices first, then the own other
/// devices. Within each part the order is not kept (entries are swapped
/// and moved in place, without a second list).
[[nodiscard]] ResolvedDevices retain_recipient_devices(std::vector<Jid> devices, const Jid& own,
                                                       const std::optional<Jid>& own_lid);

/// The participant hash of a group send seen from `own`: the participant
/// devices without hosted ones, `own` included, sorted and distinct. None
/// (with a warning) when it cannot be computed.
[[nodiscard]] std::optional<std::string> group_phash(std::span<const Jid> devices, const Jid& own);

/// The participant devices of one group send, with the hash memo of the
/// first own JID that asked for it.
class ResolvedGroupDevices {
 public:
  explicit ResolvedGroupDevices(std::vector<Jid> devices) : devices_(std::move(devices)) {}

  ResolvedGroupDevices(const ResolvedGroupDevices&) = delete;
  ResolvedGroupDevices& operator=(const ResolvedGroupDevices&) = delete;

  [[nodiscard]] const std::vector<Jid>& devices() const noexcept { return devices_; }

  /// The memo's hash when it was stored for `own`; else group_phash, stored
  /// when the memo is still empty (a memo of another JID is kept).
  [[nodiscard]] std::optional<std::string> phash_for(const Jid& own) const;

 private:
  std::vector<Jid> devices_;
  mutable SetOnce<std::pair<Jid, std::string>> memo_;
};

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_RESOLVED_DEVICES_H
