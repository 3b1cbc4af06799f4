// receive_wiring.h - assembles the receive side of a freshly built client:
// the message-secret services, the dispatcher with its delivery-receipt
// sender, the commit batch that makes received messages durable before
// their receipts and events leave, the plaintext handling's services, the
// own-account message state, and the history-sync queue.
//
//   auto built = co_await ClientBuilder()...build();
//   install_connection_handlers(**built);
//   install_bot_parts(*built);                        // lifecycle services first
//   const auto wiring = install_receive_pipeline(*built, {.history = settings});
//
// Call it once, after the client's lifecycle services are installed (the
// LID mapping is made over their device registry) and before the client
// runs. The commit batch asks the dispatcher for every delivery receipt,
// also for the offline receipts held outside the batch; the batch records
// every committed message in the plaintext handling's resend memory and
// writes the batch's message secrets with it. The history-sync queue is
// closed when the client shuts down (its shutdown signal), which releases
// every sender waiting for room. The lifecycle services' app-state key
// wait listens to the own-account state.
//
// The own-account steps send through the send pipeline's peer route (the
// app-state key share) and hand the phone's peer-data answers to the peer
// data operations, whose services (pdo/pdo_services.h: the session check,
// the peer send, the dispatch of returned messages, the placeholder resend
// request) are installed here as well.
#ifndef FERRULE_SRC_CLIENT_RECEIVE_WIRING_RECEIVE_WIRING_H
#define FERRULE_SRC_CLIENT_RECEIVE_WIRING_RECEIVE_WIRING_H

#include <cstddef>
#include <functional>
#include <memory>

#include "ferrule/src/history_sync/history_sync_queue.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/msg_secret/client_env/client_env.h"
// plaintext_services.h uses the Task alias that durability_replay.h declares.
#include "ferrule/src/message/receive/plaintext/durability_replay.h"
#include "ferrule/src/message/receive/plaintext/plaintext_services.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::lid_pn {
class LidPnMapping;
}  // namespace ferrule::client::lid_pn
namespace ferrule::message::commit_batch {
class CommitBatch;
}  // namespace ferrule::message::commit_batch
namespace ferrule::message::special {
class OwnAccountState;
}  // namespace ferrule::message::special

namespace ferrule::client::receive_wiring {

/// What the application sets for the receive side of its client.
struct ReceiveWiringOptions {
  /// The history-sync settings (skip, admission, secret seeding, bounds).
  ferrule::history_sync::HistorySyncSettings history;
  /// Message-secret retention and the original-message resolver.
  ferrule::message::msg_secret::client_env::SecretEnvOptions secrets;
  /// The bound of the delivery-receipt queue.
  std::size_t receipt_queue_capacity = ferrule::message::dispatch::kDefaultReceiptQueueCapacity;
  /// The bounds of the resend memory.
  ferrule::message::receive::plaintext::DedupOptions resend_memory;
  /// Sees every unpadded plaintext before it is decoded. Empty: none.
  std::function<void(const ferrule::message::receive::plaintext::RawPlaintext&)> raw_plaintext_observer;
};

/// The parts install_receive_pipeline put on the client (or found there).
/// Kept by the client, so that what the parts hold only weakly (the LID
/// mapping of the own-account steps) lives as long as the client.
class ReceiveWiring {
 public:
  std::shared_ptr<const ferrule::message::msg_secret::SecretEnv> secret_env;
  /// Null when the client has no store, no Signal cache or no device
  /// registry (lifecycle services over one): LID migration pairs and the
  /// pairs of history syncs are then not learned.
  std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> lid_mapping;
  std::shared_ptr<ferrule::message::dispatch::MessageDispatcher> dispatcher;
  std::shared_ptr<ferrule::message::commit_batch::CommitBatch> commit_batch;
  std::shared_ptr<ferrule::message::receive::plaintext::PlaintextServices> plaintext;
  std::shared_ptr<ferrule::message::special::OwnAccountState> own_account;
  std::shared_ptr<ferrule::history_sync::HistorySyncQueue> history_queue;
  /// What the own-account steps' session check shares between calls.
  std::shared_ptr<const void> session_parts;
};

/// Assembles the receive side of `client` (see the file comment) and
/// returns what it installed; when the client has it already, the installed
/// wiring unchanged. Null for a null client. Logs at warn what it could not
/// wire (target ferrule::client::receive_wiring).
std::shared_ptr<const ReceiveWiring> install_receive_pipeline(const std::shared_ptr<Client>& client,
                                                              ReceiveWiringOptions options = {});

}  // namespace ferrule::client::receive_wiring

#endif  // FERRULE_SRC_CLIENT_RECEIVE_WIRING_RECEIVE_WIRING_H
