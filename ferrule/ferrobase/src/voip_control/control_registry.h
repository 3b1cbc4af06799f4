// control_registry.h - the call-control registry: the calls the client
// controls, by call id, with what the call handler checks before it acts on
// a group call's stanza.
//
// Each control carries a token that the registry gives it when it is
// registered. The handler takes the token together with the call's per-call
// lock (lock_call) and names it in every later check; a check fails when the
// control now registered under the call id carries another token, so a
// control replaced while the handler waited is never acted on.
//
// Thread safety: every operation takes the registry's one mutex for one
// lookup and releases it before returning; the mutex is never held across an
// await. The registry is shared by a std::shared_ptr handle that the client
// keeps.
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_CONTROL_REGISTRY_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_CONTROL_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/voip_control/call_state.h"

namespace ferrule::ferrobase::support {
class AsyncMutex;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::voip_control {

/// The identity the registry gives each control it registers.
using ControlToken = std::uint64_t;

/// What a peer device's capability element says, one byte per device.
enum class CapabilityFlag : std::uint8_t {
  Set = 0,     ///< the capability bit is set
  Clear = 1,   ///< the bit is clear, or the element is unusable
  Absent = 2,  ///< the action had no capability element: nothing is recorded
};

/// One participant of a group call as the registry knows it.
struct CallParticipant {
  std::string state;  ///< "connected", "invited", ...
  binary::Jid jid;
  std::optional<binary::Jid> alternate_jid;
  std::vector<binary::Jid> devices;

  friend bool operator==(const CallParticipant&, const CallParticipant&) = default;
};

/// The group-call information an offer carries.
struct GroupCallInfo {
  std::vector<CallParticipant> participants;
  std::optional<std::string> media;

  friend bool operator==(const GroupCallInfo&, const GroupCallInfo&) = default;
};

/// A device with an 8-bit value reported with it (the offer's sender device
/// and the value the handler read with it).
struct PeerWithValue {
  binary::Jid jid;
  std::uint8_t value = 0;

  friend bool operator==(const PeerWithValue&, const PeerWithValue&) = default;
};

/// What the registry creates a control from, for an incoming group-call
/// offer.
struct ControlRequest {
  std::string call_id;
  std::vector<binary::Jid> sibling_devices;
  std::optional<GroupCallInfo> group_info;  ///< set by the handler from the offer
  std::optional<bool> audio_final;
  binary::Jid from;
  binary::Jid creator;
  std::optional<binary::Jid> peer_device;
  std::optional<PeerWithValue> peer;  ///< set by the handler
  std::uint8_t session_flag = 1;
  std::optional<bool> video;

  /// A request for `call_id` (copied) from `from` for the call created by
  /// `creator`; every other field as declared.
  [[nodiscard]] static ControlRequest make(std::string_view call_id, binary::Jid from, binary::Jid creator);
};

/// A control's token and a shared handle of its per-call lock.
struct CallLock {
  ControlToken token = 0;
  std::shared_ptr<support::AsyncMutex> lock;
};

/// The registry refused a new control because it holds its limit.
struct RegistryFull {
  std::size_t limit = 0;
  /// "call-control registry is full (<limit> calls)".
  [[nodiscard]] std::string message() const;
};

class ControlRegistry {
 public:
  /// The most controls held at once: offers come from the network, and a
  /// peer that keeps offering must not grow the registry without bound.
  static constexpr std::size_t kMaxControls = 64;
  /// The most peer devices whose capability a control records.
  static constexpr std::size_t kMaxPeerCapabilities = 8;
  /// The participants, and the devices per participant, kept of an offer's
  /// group information; the rest is not kept.
  static constexpr std::size_t kMaxParticipants = 256;
  static constexpr std::size_t kMaxDevicesPerParticipant = 64;

  ControlRegistry();
  ~ControlRegistry();
  ControlRegistry(const ControlRegistry&) = delete;
  ControlRegistry& operator=(const ControlRegistry&) = delete;

  // [SECTION] registration

  /// Creates the control of `request.call_id` with a new token and a new
  /// per-call lock; a control already under that id is replaced (its token
  /// stops passing checks). A group call's control is the one with
  /// group information; its participants and media come from it. Refused
  /// when the registry holds kMaxControls other calls.
  [[nodiscard]] std::expected<ControlToken, RegistryFull> register_control(ControlRequest request);
  /// Removes the control under `call_id` when it carries `token`.
  bool remove(std::string_view call_id, ControlToken token);
  /// Controls held.
  [[nodiscard]] std::size_t size() const;

  // [SECTION] per-call lookups; each fails when the control under the call
  // id does not carry the token

  /// The token of the control under `call_id` and its per-call lock.
  [[nodiscard]] std::optional<CallLock> lock_call(std::string_view call_id) const;
  /// Whether the control carries `token` and is a group call's.
  [[nodiscard]] bool is_group_control(std::string_view call_id, ControlToken token) const;
  /// Whether the control carries `token` and `creator`, and `sender` is a
  /// device of the creator's user (bare forms equal).
  [[nodiscard]] bool sender_is_creator(std::string_view call_id, ControlToken token, const binary::Jid& creator,
                                       const binary::Jid& sender) const;
  /// The bare JID of the "connected" participant whose JID or alternate JID
  /// has the sender's bare form, when the control carries token and creator.
  [[nodiscard]] std::optional<binary::Jid> connected_participant(std::string_view call_id, ControlToken token,
                                                                 const binary::Jid& creator,
                                                                 const binary::Jid& sender) const;
  /// A copy of the device, among the devices of "connected" participants,
  /// with the user, server and device of `jid`, when the control carries
  /// token and creator.
  [[nodiscard]] std::optional<binary::Jid> connected_device(std::string_view call_id, ControlToken token,
                                                            const binary::Jid& creator,
                                                            const binary::Jid& jid) const;
  /// Records `flag` for `device`: Absent records nothing; an entry for the
  /// device (equal JID) is updated; a new device is added only while fewer
  /// than kMaxPeerCapabilities are recorded.
  void set_peer_capability(std::string_view call_id, ControlToken token, const binary::Jid& device,
                           CapabilityFlag flag);
  /// The flag recorded for `device`, if any.
  [[nodiscard]] std::optional<CapabilityFlag> peer_capability(std::string_view call_id,
                                                              const binary::Jid& device) const;
  /// A copy of the control's call state; none without one.
  [[nodiscard]] std::optional<CallSnapshot> call_snapshot(std::string_view call_id, ControlToken token) const;
  /// Replaces the control's call state; false when the token does not match.
  bool set_call_state(std::string_view call_id, ControlToken token, CallState state);

  // [SECTION] accounting

  /// The bytes the call states of all controls retain.
  [[nodiscard]] std::uint64_t retained_bytes() const;

 private:
  struct Control;
  /// The control under `call_id` when it carries `token`; call with mutex_ held.
  [[nodiscard]] const Control* find_locked(std::string_view call_id, ControlToken token) const;
  [[nodiscard]] Control* find_locked(std::string_view call_id, ControlToken token);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Control>> controls_;
  ControlToken next_token_ = 1;
};

}  // namespace ferrule::ferrobase::voip_control

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_CONTROL_REGISTRY_H
