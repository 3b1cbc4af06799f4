// pdo_services.h - what the peer data operations of one client keep and
// call: the send path to the own devices (session set-up and the peer
// send), the publication of a message the phone sent back, the app-state
// engine's application of a returned collection, the installed placeholder
// resend request, and the registry of outstanding snapshot recovery asks.
//
//   PdoState::install(client, std::move(services));          // once, at assembly
//   if (const auto state = PdoState::installed(*client)) ... state->services().send_message ...
//   auto name = co_await state->asks().claim(request_id);
//
// The services are filled by the client's assembly (the receive wiring,
// which sees the send pipeline and the message dispatch); every one may be
// empty, which means "not available" where it is needed.
#ifndef FERRULE_SRC_PDO_PDO_SERVICES_H
#define FERRULE_SRC_PDO_PDO_SERVICES_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
class SyncdSnapshotRecovery;
}  // namespace ferrule::ferroschema
namespace ferrule::message {
struct MessageInfo;
}  // namespace ferrule::message
namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::pdo {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;
using InfoPtr = std::shared_ptr<const ferrule::message::MessageInfo>;
using SharedMessage = std::shared_ptr<const ferrule::ferroschema::Message>;
using SharedRecovery = std::shared_ptr<const ferrule::ferroschema::SyncdSnapshotRecovery>;

struct PdoServices {
  /// Waits for the end of offline delivery and makes sure a Signal session
  /// with the own device `device` exists.
  std::function<ferrule::ferrobase::support::Task<std::expected<void, GeneralError>>(ClientPtr, Jid device)>
      ensure_sessions;
  /// Sends `message` to the own device `to` under `id` through the send
  /// pipeline's peer route (one pairwise <enc>, category "peer").
  std::function<ferrule::ferrobase::support::Task<std::expected<void, GeneralError>>(ClientPtr, Jid to, SharedMessage,
                                                                                     std::string id)>
      send_message;
  /// Publishes a message the phone sent back exactly as the receive
  /// pipeline publishes a received one (durable first, then the event).
  std::function<ferrule::ferrobase::support::Task<void>(ClientPtr, SharedMessage, InfoPtr)> publish_recovered;
  /// The app-state engine's application of a returned collection `name`
  /// (answering the ask `request_id`, on connection `generation`). It
  /// checks the record and the ask again and ends the ask.
  std::function<ferrule::ferrobase::support::Task<void>(ClientPtr, SharedRecovery, std::string name,
                                                        std::string request_id, std::uint64_t generation)>
      apply_snapshot_recovery;
  /// The placeholder resend request of a message this device could not
  /// decrypt (true: sent, not needed or skipped for age; false: failed).
  std::function<ferrule::ferrobase::support::Task<bool>(ClientPtr, InfoPtr)> request_placeholder_resend;
};

/// One outstanding ask of an app-state collection from the primary phone.
struct SnapshotRecoveryAsk {
  /// The request's message id; absent while the ask is being registered.
  std::optional<std::string> request_id;
  /// Registration time, replaced by the arrival time once answered.
  std::chrono::steady_clock::time_point time;
  bool answered = false;
};

/// Unanswered asks block a new ask of their collection this long, answered
/// ones this long from the answer's arrival.
inline constexpr std::chrono::seconds kUnansweredAskWindow{120};
inline constexpr std::chrono::seconds kAnsweredAskWindow{900};

/// The asks by collection name; at most one per collection. Every
/// operation holds the registry's lock only for its own look-up.
class SnapshotRecoveryAsks {
 public:
  explicit SnapshotRecoveryAsks(std::shared_ptr<const ferrule::ferrobase::support::Clock> clock);

  /// Marks the unanswered ask with `request_id` answered (time: now) and
  /// returns its collection; none when there is no such unanswered ask.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::string>> claim(std::string request_id);
  /// Removes the ask with `request_id` (answered or not); its collection or none.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::string>> take(std::string request_id);
  /// When `collection` has an outstanding ask: false, nothing changed.
  /// Otherwise registers (or overwrites) an unanswered ask without request
  /// id, now, and returns true.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> begin(std::string collection);
  /// Sets the request id of `collection`'s ask when it is still there.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> set_request_id(std::string collection, std::string request_id);
  /// A copy of `collection`'s ask (outstanding or not), for diagnostics.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<SnapshotRecoveryAsk>> find(std::string collection);

 private:
  [[nodiscard]] bool outstanding(const SnapshotRecoveryAsk& ask) const;

  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_;
  ferrule::ferrobase::support::AsyncMutex lock_;
  std::map<std::string, SnapshotRecoveryAsk> asks_;
};

/// One client's peer data operation state.
class PdoState {
 public:
  /// Makes the client's state with `services` and installs it; the state
  /// already installed (unchanged) when there is one.
  static std::shared_ptr<const PdoState> install(ferrule::client::Client& client, PdoServices services);
  /// The installed state; null before the assembly installed one (the
  /// operations then report that they are not available).
  [[nodiscard]] static std::shared_ptr<const PdoState> installed(const ferrule::client::Client& client);

  PdoState(PdoServices services, std::shared_ptr<const ferrule::ferrobase::support::Clock> clock);

  [[nodiscard]] const PdoServices& services() const noexcept { return services_; }
  [[nodiscard]] SnapshotRecoveryAsks& asks() const noexcept { return *asks_; }

 private:
  PdoServices services_;
  std::shared_ptr<SnapshotRecoveryAsks> asks_;
};

}  // namespace ferrule::pdo

#endif  // FERRULE_SRC_PDO_PDO_SERVICES_H
