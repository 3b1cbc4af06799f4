// entry_services.h - what the send entry calls that lives outside it: the
// three routes, the durable write of the Signal state, the message-secret
// environment and the trusted-contact token issuance. install_send_pipeline
// (client/send_wiring) puts the client's real ones on the client; tests may
// install their own.
//
//   install_entry_services(*client, std::make_shared<const EntryServices>(std::move(services)));
//   auto services = entry_services(*client);        // null until installed
#ifndef FERRULE_SRC_SEND_ENTRY_ENTRY_SERVICES_H
#define FERRULE_SRC_SEND_ENTRY_ENTRY_SERVICES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::message::msg_secret {
struct SecretEnv;
}  // namespace ferrule::message::msg_secret

namespace ferrule::send::entry {

using ferrule::ferrobase::support::Task;

/// The group route's input, as the entry builds it.
struct GroupRouteRequest {
  std::shared_ptr<ferrule::client::Client> client;
  Jid group;
  SharedMessage message;
  std::string id;
  std::vector<Node> extra_nodes;
  std::optional<EditKind> edit;
  bool refresh_group_metadata = false;
  bool force_device_refresh = false;
  bool skip_sent_record = false;
  /// The connection generation captured when the send began (the waiter's).
  std::uint64_t generation = 0;
};

/// The peer route's input.
struct PeerRouteRequest {
  std::shared_ptr<ferrule::client::Client> client;
  /// The own device, as the caller named it.
  Jid to;
  SharedMessage message;
  std::string id;
};

/// The direct route's input gets the generation too, for its waiter data.
struct DirectRouteRequest {
  DirectSendRequest request;
  std::uint64_t generation = 0;
};

struct EntryServices {
  std::function<Task<SendResult<PreparedSend>>(DirectRouteRequest)> direct_route;
  std::function<Task<SendResult<PreparedSend>>(GroupRouteRequest)> group_route;
  std::function<Task<SendResult<PreparedSend>>(PeerRouteRequest)> peer_route;
  /// Makes the Signal state the route advanced durable before the write;
  /// when unset, signal_state_durable (signal_durability.h) is used.
  std::function<Task<SendResult<void>>(std::shared_ptr<ferrule::client::Client>)> make_signal_state_durable;
  /// Where sent messages' secrets go; none keeps no secret.
  std::shared_ptr<const ferrule::message::msg_secret::SecretEnv> secret_env;
  /// The detached trusted-contact token issuance after a direct send.
  std::function<Task<void>(std::shared_ptr<ferrule::client::Client>, Jid)> issue_tc_token;
};

/// Installs `services` on `client` unless some are installed; those
/// installed then.
std::shared_ptr<const EntryServices> install_entry_services(ferrule::client::Client& client,
                                                            std::shared_ptr<const EntryServices> services);
/// The services installed on `client`; null before install_entry_services.
[[nodiscard]] std::shared_ptr<const EntryServices> entry_services(const ferrule::client::Client& client);

}  // namespace ferrule::send::entry

#endif  // FERRULE_SRC_SEND_ENTRY_ENTRY_SERVICES_H
