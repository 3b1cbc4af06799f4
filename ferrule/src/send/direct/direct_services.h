// direct_services.h - what the direct-message route asks of the client: the
// LID/phone-number pairs (cache, usync query, recording), the device
// resolution, session set-up and the outgoing encryption. The client's set
// is made where its parts are assembled (the receive wiring) and installed
// in the client's direct-send slot; tests build their own.
//
//   DirectSendServices services = ...;
//   install_direct_send_services(*client, std::make_shared<const DirectSendServices>(std::move(services)));
//   auto prepared = co_await send::prepare_direct_send(request);   // finds them there
#ifndef FERRULE_SRC_SEND_DIRECT_DIRECT_SERVICES_H
#define FERRULE_SRC_SEND_DIRECT_DIRECT_SERVICES_H

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/send/encrypt/encrypt_resolver.h"
#include "ferrule/src/send/encrypt/signal_stores.h"
#include "ferrule/src/send/resolved_devices.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::direct {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// One learnt pair of user texts.
struct LearntLid {
  std::string lid;
  std::string phone;
};

struct DirectSendServices {
  // [LID/phone-number pairs]
  /// Cache only: the LID user of a phone-number user.
  std::function<Task<std::optional<std::string>>(std::string phone)> lid_for_phone;
  /// Cache only: the LID form (same device) of a phone-number JID, else the JID.
  std::function<Task<Jid>(Jid)> resolve_lid_jid;
  /// Cache only: the other form of a phone-number or LID JID, or none.
  std::function<Task<std::optional<Jid>>(Jid)> cached_counterpart;
  /// Asks the server for the LID of `phone` (bare phone-number JID); the
  /// answered pairs in answer order, or the failure's text.
  std::function<Task<std::expected<std::vector<LearntLid>, std::string>>(Jid phone)> query_lid;
  /// Records a pair learnt from the query; the failure's text otherwise.
  std::function<Task<std::expected<void, std::string>>(LearntLid pair)> record_lid;
  /// Whether one-to-one chats are addressed by LID when the account has not
  /// migrated (the server property); empty: never.
  std::function<Task<bool>()> lid_addressing_enabled;

  // [devices and sessions]
  /// The recipient's and the own other devices (see device resolution).
  std::function<Task<std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError>>(
      Jid to, Jid recipient, Jid own_pn, std::optional<Jid> own_lid, bool force_refresh)>
      resolve_devices;
  /// Waits for the end of the connection's offline delivery, then makes
  /// sure every device has a Signal session.
  std::function<Task<std::expected<void, GeneralError>>(std::vector<Jid> devices)> ensure_sessions;

  // [encryption]
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime;
  /// The resolver of one send (pre-key fetches, LIDs, counters).
  std::function<std::shared_ptr<ferrule::send::encrypt::EncryptResolver>()> resolver;
  /// A fresh set of stores per send.
  std::function<ferrule::send::encrypt::SignalStores()> stores;
};

/// Installs `services` in the client's direct-send slot unless a set is
/// installed; the set in force.
std::shared_ptr<const DirectSendServices> install_direct_send_services(
    ferrule::client::Client& client, std::shared_ptr<const DirectSendServices> services);
/// The installed set, or null.
[[nodiscard]] std::shared_ptr<const DirectSendServices> direct_send_services(const ferrule::client::Client& client);

}  // namespace ferrule::send::direct

#endif  // FERRULE_SRC_SEND_DIRECT_DIRECT_SERVICES_H
