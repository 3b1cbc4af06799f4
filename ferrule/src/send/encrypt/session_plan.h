// session_plan.h - making sure every recipient device of a send has a
// Signal session before one plaintext is encrypted for all of them.
//
//   ORVO_CO_TRY(plan, co_await prepare_sessions(std::nullopt, runtime, resolver, devices, stores));
//   // plan.resolved_addresses[i] is the address device i is encrypted for
//
// For each device the session is looked for under its LID form first, then
// under the device JID; the cache is warmed with one batch read; devices
// without any session get their pre-key bundles in one request (under the
// device JID) and their sessions built in up to 16 parallel tasks (under
// the LID when one is known). A device whose session cannot be built is
// recorded, counted and left for the encryption to skip; only a failed
// session lookup or a failed fetch (other than a 406 answer) fails the
// call. Log target "ferrobase::send::encrypt".
#ifndef FERRULE_SRC_SEND_ENCRYPT_SESSION_PLAN_H
#define FERRULE_SRC_SEND_ENCRYPT_SESSION_PLAN_H

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/src/send/encrypt/encrypt_resolver.h"
#include "ferrule/src/send/encrypt/signal_stores.h"

namespace ferrule::send::encrypt {

using ferrule::ferrobase::libsignal::core::ProtocolAddress;
using ferrule::ferrobase::libsignal::protocol::PreKeyBundle;
using ferrule::ferrobase::runtime::AsyncRuntime;

inline constexpr std::string_view kEncryptLogTarget = "ferrobase::send::encrypt";
/// Parallel tasks of one establishment or encryption step.
inline constexpr std::size_t kMaxChunkTasks = 16;

struct SessionPlan {
  /// Entry i: the JID device i's session lives (or will be built) under,
  /// when that is its alternate. Empty until the first entry is set.
  std::vector<std::optional<Jid>> session_jids;
  /// One per device, in device order: the address device i is encrypted for.
  std::vector<ProtocolAddress> resolved_addresses;
  /// Devices the fetch rejected by name with 406.
  std::vector<Jid> rejected_406;
  /// Devices whose session was not built.
  std::vector<Jid> failed_devices;
  std::optional<GeneralError> first_error;
  /// The fetch failed with 406 or rejected a device with 406.
  bool flag_406 = false;

  /// Sets entry `i` of `list` to `jid`, first filling an empty list with
  /// `device_count` empty entries. `i` must be below `device_count`.
  static void set_session_jid(std::vector<std::optional<Jid>>& list, std::size_t device_count, std::size_t i,
                              Jid jid);
};

/// One device of an establishment chunk.
struct EstablishTarget {
  Jid device;
  std::optional<Jid> session_jid;
  bool rejected = false;
};

/// The outcome of one establishment target.
struct EstablishResult {
  bool ok = false;
  /// Success: a device whose identity changed (to follow up), or none.
  std::optional<Jid> follow_up;
  /// Failure: the counter to add to, the error, the device.
  std::optional<SendCounter> counter;
  std::optional<GeneralError> error;
  Jid device;
};

using SharedBundles = std::shared_ptr<const std::unordered_map<Jid, PreKeyBundle>>;

/// The plan for `devices`. `alternates` is used only when it has one entry
/// per device.
[[nodiscard]] Task<std::expected<SessionPlan, GeneralError>> prepare_sessions(
    std::optional<std::vector<Jid>> alternates, AsyncRuntime& runtime, EncryptResolver& resolver,
    std::vector<Jid> devices, SignalStores stores);

/// The body of one establishment task: one result per target, in order,
/// sent through `sender` (released when nobody waits any more).
[[nodiscard]] Task<void> establish_sessions_task(
    std::vector<EstablishTarget> targets, SharedBundles bundles, SignalStores stores,
    ferrule::ferrobase::runtime::OneShotSender<std::vector<EstablishResult>> sender);

/// The form in which logs and errors name a Signal address: its keyed
/// pseudonym ("addr#" and 16 hex digits), ".", the device id.
[[nodiscard]] std::string loggable_address(const ProtocolAddress& address);

/// The chunk bounds of `count` items over min(count, kMaxChunkTasks)
/// chunks: chunk a holds [floor(a*count/k), floor((a+1)*count/k)).
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> chunk_bounds(std::size_t count);

}  // namespace ferrule::send::encrypt

#endif  // FERRULE_SRC_SEND_ENCRYPT_SESSION_PLAN_H
