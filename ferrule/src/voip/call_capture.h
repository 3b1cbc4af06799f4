// call_capture.h - a bounded record of the call signalling a client
// receives, kept per call for diagnosing calls: snapshots of a call's
// state, payloads, markers and call actions.
//
//   CallCaptureStore store;
//   store.configure(CaptureConfig{});                 // nothing is kept before
//   store.add_payload("CALL1", peer, own, 3, bytes);  // Captured, NotCaptured or Refused
//
// Admission, in this order for every addition (under the store's mutex):
// the call id is not empty, capture is configured and the call filter (when
// set) names this call; the two JIDs compared are equal in their bare form
// (device and agent dropped); the call is not excluded. Then a call refused
// once stays refused; an equal or newer item already kept counts as
// captured without a second copy; and an item that would pass the store's
// limits (calls, items per call, bytes) refuses the whole call from then
// on. The store never grows past its limits, whatever the network sends.
#ifndef FERRULE_SRC_VOIP_CALL_CAPTURE_H
#define FERRULE_SRC_VOIP_CALL_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/voip_control/call_state.h"

namespace ferrule::voip {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::voip_control::CallState;

/// The limits of a store.
struct CaptureConfig {
  std::size_t max_calls = 64;
  std::size_t max_items_per_call = 256;
  /// The sum of the sizes of every kept item.
  std::uint64_t max_bytes = 4U * 1024U * 1024U;
};

/// What happened to an addition.
enum class CaptureOutcome : std::uint8_t { NotCaptured = 0, Captured = 1, Refused = 2 };

/// The size a snapshot counts beyond the bytes its state retains.
inline constexpr std::uint64_t kSnapshotOverhead = 352;

/// A received call action as it is kept: its kind ("offer", "accept",
/// "reject", "terminate", ...), its call id, the JID it carries and the
/// bytes keeping it costs.
struct CallActionRecord {
  std::string kind;
  std::string call_id;
  Jid jid;
  std::uint64_t retained_bytes = 0;
  friend bool operator==(const CallActionRecord&, const CallActionRecord&) = default;
};

struct CapturedSnapshot {
  CallState state;
  std::uint64_t version = 0;
  friend bool operator==(const CapturedSnapshot&, const CapturedSnapshot&) = default;
};
struct CapturedPayload {
  Jid jid_a;  ///< bare
  Jid jid_b;  ///< bare
  std::uint32_t number = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const CapturedPayload&, const CapturedPayload&) = default;
};
struct CapturedMarker {
  Jid jid_a;  ///< bare
  Jid jid_b;  ///< bare
  friend bool operator==(const CapturedMarker&, const CapturedMarker&) = default;
};
using CapturedItem = std::variant<CapturedSnapshot, CapturedPayload, CapturedMarker, CallActionRecord>;

/// One client's capture store.
class CallCaptureStore {
 public:
  /// Starts (or, with none, stops) capturing; what is kept stays.
  void configure(std::optional<CaptureConfig> config);
  /// Captures only `call_id` from now on; none captures every call.
  void set_call_filter(std::optional<std::string> call_id);
  /// Never captures `call_id`.
  void exclude_call(std::string call_id);

  /// Whether traffic of `call_id` between `jid_a` and `jid_b` would be
  /// admitted by the common checks.
  [[nodiscard]] bool accepts(std::string_view call_id, const Jid& jid_a, const Jid& jid_b) const;

  /// A copy of a call's state with its version; `state_jid` is the JID the
  /// state stands for (its creator), compared with `jid`. Captured without
  /// a copy when a kept snapshot's version is not lower.
  CaptureOutcome add_snapshot(const CallState& state, std::uint64_t version, const Jid& state_jid, const Jid& jid);
  /// Captured without a copy when a payload of the same bare pair with a
  /// number not lower is kept.
  CaptureOutcome add_payload(std::string_view call_id, const Jid& jid_a, const Jid& jid_b, std::uint32_t number,
                             std::vector<std::uint8_t> bytes);
  /// Captured without a copy when a marker of the same bare pair is kept.
  CaptureOutcome add_marker(std::string_view call_id, const Jid& jid_a, const Jid& jid_b);
  /// Every action is kept (no duplicate check); its JID is compared with `jid`.
  CaptureOutcome add_action(const CallActionRecord& action, const Jid& jid);

  /// What is kept of `call_id`, in capture order.
  [[nodiscard]] std::vector<CapturedItem> items(std::string_view call_id) const;
  /// The sum of the sizes of every kept item.
  [[nodiscard]] std::uint64_t kept_bytes() const;

 private:
  [[nodiscard]] bool admits_locked(std::string_view call_id, const Jid& jid_a, const Jid& jid_b) const;
  /// The limits check of one more item of `size` for `call_id`; records
  /// the refusal when it does not fit.
  [[nodiscard]] bool fits_locked(const std::string& call_id, std::uint64_t size);
  CaptureOutcome append_locked(const std::string& call_id, CapturedItem item, std::uint64_t size);

  mutable std::mutex mutex_;
  std::optional<CaptureConfig> config_;
  std::optional<std::string> call_filter_;
  std::set<std::string, std::less<>> excluded_;
  std::set<std::string, std::less<>> refused_;
  std::map<std::string, std::vector<CapturedItem>, std::less<>> entries_;
  std::uint64_t bytes_ = 0;
};

}  // namespace ferrule::voip

#endif  // FERRULE_SRC_VOIP_CALL_CAPTURE_H
