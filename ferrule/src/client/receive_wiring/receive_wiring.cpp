// receive_wiring.cpp - the assembly of a client's receive side.
#include "ferrule/src/client/receive_wiring/receive_wiring.h"
// [SECTION] direct sends
#include "ferrule/src/client/receive_wiring/direct_send_parts.h"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lid_pn/lid_pn_client.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/client/lifecycle/registry_services.h"
#include "ferrule/src/client/sessions/inflight_sessions.h"
#include "ferrule/src/client/sessions/session_establisher.h"
#include "ferrule/src/client/sessions/sync_and_ensure.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/msg_secret/batch_secrets.h"
#include "ferrule/src/message/special/own_account_state.h"
// [SECTION] peer data operations
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/pdo/operations/pdo_response.h"
#include "ferrule/src/pdo/operations/placeholder_resend.h"
#include "ferrule/src/pdo/pdo_services.h"
#include "ferrule/src/send/entry/send_message.h"

namespace ferrule::client::receive_wiring {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using ferrule::message::commit_batch::CommitBatch;
using ferrule::message::commit_batch::CommitHooks;
using ferrule::message::dispatch::MessageDispatcher;
using ferrule::message::receive::plaintext::PlaintextServices;
using ferrule::message::special::OwnAccountServices;
using ferrule::message::special::OwnAccountState;

const auto& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::client::receive_wiring");
  return logger;
}

/// What every session check of the own-account steps shares: the registry
/// of establishments in progress, so that two checks of one device build
/// one session.
struct SessionParts {
  std::shared_ptr<ferrule::client::sessions::InflightSessions> inflight;
};

/// The LID mapping over the device registry of the client's lifecycle
/// services (the same device topology and locks as the device-list code);
/// null without such services, a store or a Signal cache.
std::shared_ptr<lid_pn::LidPnMapping> client_mapping(const std::shared_ptr<Client>& client) {
  const auto services = std::dynamic_pointer_cast<lifecycle::RegistryServices>(client->lifecycle_services());
  if (!services) return nullptr;
  return lid_pn::make_client_mapping(client, services->registry(client).topology);
}

Task<std::expected<void, std::string>> write_client_signal_state(std::weak_ptr<Client> weak) {
  const auto held = weak.lock();
  if (!held) co_return std::unexpected(std::string("client is gone"));
  auto writing = held->write_signal_state();
  co_return co_await std::move(writing);
}

Task<std::optional<std::string>> known_lid(std::weak_ptr<lid_pn::LidPnMapping> mapping, std::string phone) {
  const auto held = mapping.lock();
  if (!held) co_return std::nullopt;
  auto looking = held->lid_for_phone(std::move(phone));
  co_return co_await std::move(looking);
}

/// Makes sure a Signal session with the own device `device` exists: waits
/// for the end of the connection's offline delivery, moves a phone-number
/// address to its known LID, then fetches a pre-key bundle and builds the
/// session when there is none (made durable before it succeeds).
Task<std::expected<void, GeneralError>> ensure_device_session(std::shared_ptr<const SessionParts> parts,
                                                              std::weak_ptr<lid_pn::LidPnMapping> mapping,
                                                              std::shared_ptr<Client> client, Jid device) {
  if (!client || !client->persistence() || !client->signal_cache()) {
    co_return std::unexpected(GeneralError::msg("session establishment is not available in this client"));
  }
  ferrule::client::signal_store::SignalStoreAdapter stores(client->persistence(), client->signal_cache());
  ferrule::ferrobase::libsignal::core::OsRandom random;
  ferrule::client::sessions::SessionHooks hooks;
  const std::weak_ptr<Client> weak = client;
  hooks.persist_signal_state = [weak] { return write_client_signal_state(weak); };
  hooks.refresh_device_lists = [weak](std::vector<Jid> users) {
    return forget_device_lists(weak, std::move(users));
  };
  ferrule::client::sessions::SessionEstablisher establisher(client, {stores, stores, random}, parts->inflight,
                                                            std::move(hooks));
  ferrule::client::sessions::LidForPhone lid_for_phone = [mapping](std::string phone) {
    return known_lid(mapping, std::move(phone));
  };
  std::vector<Jid> targets{std::move(device)};
  auto ensuring = ferrule::client::sessions::sync_and_ensure_sessions(establisher, std::move(lid_for_phone),
                                                                      std::move(targets));
  auto ensured = co_await std::move(ensuring);
  if (!ensured) co_return std::unexpected(GeneralError::from(std::move(ensured).error()));
  co_return std::expected<void, GeneralError>{};
}

/// Closes the history-sync queue once the client shuts down, releasing the
/// senders that wait for room.
Task<void> close_history_on_shutdown(std::shared_ptr<ferrule::ferrobase::runtime::Event> shutdown,
                                     std::weak_ptr<ferrule::history_sync::HistorySyncQueue> queue) {
  auto waiting = shutdown->wait();
  static_cast<void>(co_await std::move(waiting));
  if (const auto held = queue.lock()) held->close();
}

// [SECTION] peer data operations

/// A message to the own device `to` under `id` through the send pipeline's
/// peer route: no extra children, no edit, no stanza type, never a
/// retransmission; the delivery summary is dropped.
Task<std::expected<void, GeneralError>> send_to_own_device(std::shared_ptr<Client> client, Jid to,
                                                           std::shared_ptr<const ferrule::ferroschema::Message> message,
                                                           std::string id) {
  ferrule::send::SendMessageRequest request;
  request.client = std::move(client);
  request.to = std::move(to);
  request.message = std::move(message);
  request.message_id = std::move(id);
  request.peer = true;
  auto sending = ferrule::send::send_message(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent).error());
  co_return std::expected<void, GeneralError>{};
}

/// A message the phone sent back, handed to the dispatch like a received
/// one: the commit batch makes it durable (and drops one already handled)
/// before its event and receipt go out.
Task<void> publish_recovered_message(std::shared_ptr<Client> client,
                                     std::shared_ptr<const ferrule::ferroschema::Message> message,
                                     std::shared_ptr<const ferrule::message::MessageInfo> info) {
  auto dispatching = ferrule::message::dispatch::dispatch_message(std::move(client), *message, std::nullopt,
                                                                  std::move(info), /*want_barrier=*/false);
  static_cast<void>(co_await std::move(dispatching));
}

/// The peer data operations' services: the session check of the own-account
/// steps, the send pipeline's peer route, the dispatch of returned messages
/// and the placeholder resend request. Returned collections have no
/// app-state application to go to yet (the answer's ask is then ended).
ferrule::pdo::PdoServices pdo_services(const std::shared_ptr<lid_pn::LidPnMapping>& mapping,
                                       const std::shared_ptr<const SessionParts>& parts) {
  ferrule::pdo::PdoServices services;
  services.ensure_sessions = [parts, weak = std::weak_ptr(mapping)](std::shared_ptr<Client> client, Jid device) {
    return ensure_device_session(parts, weak, std::move(client), std::move(device));
  };
  services.send_message = send_to_own_device;
  services.publish_recovered = publish_recovered_message;
  services.request_placeholder_resend = ferrule::pdo::operations::request_placeholder_resend;
  return services;
}

/// The own-account steps' services: the LID migration over `mapping`, the
/// session check over the client's session establishment, the send step
/// through the send pipeline's peer route and the phone's answers to the
/// peer data operations.
OwnAccountServices own_account_services(const std::shared_ptr<lid_pn::LidPnMapping>& mapping,
                                        const std::shared_ptr<const SessionParts>& parts) {
  OwnAccountServices services;
  if (mapping) services = ferrule::message::special::with_lid_mapping(std::move(services), mapping);
  services.ensure_sessions = [parts, weak = std::weak_ptr(mapping)](std::shared_ptr<Client> client,
                                                                    Jid device) {
    return ensure_device_session(parts, weak, std::move(client), std::move(device));
  };
  services.send_message = [](std::shared_ptr<Client> client, Jid to, std::string id,
                             std::shared_ptr<const ferrule::ferroschema::Message> message) {
    return send_to_own_device(std::move(client), std::move(to), std::move(message), std::move(id));
  };
  services.handle_pdo_response = ferrule::pdo::operations::handle_response;
  return services;
}

}  // namespace

std::shared_ptr<const ReceiveWiring> install_receive_pipeline(const std::shared_ptr<Client>& client,
                                                              ReceiveWiringOptions options) {
  if (!client) return nullptr;
  if (auto installed = client->receive_wiring()) return installed;

  auto wiring = std::make_shared<ReceiveWiring>();
  wiring->lid_mapping = client_mapping(client);
  if (!wiring->lid_mapping) {
    log()->warn(
        "No LID mapping for the receive side (no device registry, store or Signal cache); LID pairs from "
        "migrations and history syncs are not learned");
  }
  wiring->secret_env = ferrule::message::msg_secret::client_env::make_secret_env(client, wiring->lid_mapping,
                                                                                 std::move(options.secrets));

  // The own-account state first: the plaintext handling finds it installed.
  auto parts = std::make_shared<SessionParts>();
  parts->inflight = ferrule::client::sessions::InflightSessions::create(client->runtime());
  wiring->session_parts = parts;
  wiring->own_account = OwnAccountState::install(client, own_account_services(wiring->lid_mapping, parts));
  // [SECTION] peer data operations
  static_cast<void>(ferrule::pdo::PdoState::install(*client, pdo_services(wiring->lid_mapping, parts)));

  ferrule::message::receive::plaintext::PlaintextOptions plaintext;
  plaintext.secret_env = wiring->secret_env;
  plaintext.resend_memory = options.resend_memory;
  plaintext.raw_plaintext_observer = std::move(options.raw_plaintext_observer);
  wiring->plaintext = PlaintextServices::install(client, std::move(plaintext));

  wiring->dispatcher = MessageDispatcher::install(
      client, {.secret_env = wiring->secret_env, .receipt_queue_capacity = options.receipt_queue_capacity});

  // The batch asks the dispatcher for every receipt, records what it
  // commits in the resend memory and writes the messages' secrets with
  // the batch. The dispatcher is held weakly: the client owns it.
  CommitHooks hooks;
  hooks.check_recent_message = wiring->plaintext->recent_message_hook();
  hooks.persist_batch_secrets = ferrule::message::msg_secret::make_persist_batch_secrets(wiring->secret_env);
  hooks.flush_held_receipts = [weak = std::weak_ptr(wiring->dispatcher)] {
    if (const auto held = weak.lock()) held->flush_held_offline_receipts();
  };
  hooks.drop_held_receipts = [weak = std::weak_ptr(wiring->dispatcher)] {
    if (const auto held = weak.lock()) held->drop_held_offline_receipts();
  };
  if (const auto existing = CommitBatch::of(*client)) {
    log()->warn("The client already has a commit batch; its hooks are kept as they are");
    wiring->commit_batch = existing;
  } else {
    wiring->commit_batch =
        CommitBatch::install(client, wiring->dispatcher->with_receipt_hook(std::move(hooks)));
  }

  auto history_services = ferrule::history_sync::default_services();
  history_services.add_mappings = ferrule::history_sync::mapping_service(wiring->lid_mapping);
  static_cast<void>(client->install_history_sync_queue(ferrule::history_sync::HistorySyncQueue::create(
      std::move(options.history), std::move(history_services))));
  wiring->history_queue = client->history_sync_queue();
  client->runtime()->spawn(close_history_on_shutdown(client->shutdown_signal_handle(), wiring->history_queue),
                           "history sync queue close");

  // [SECTION] direct sends
  // The direct-message route's services (device registry, LID mapping,
  // sessions, encryption), installed before anything can send.
  if (!install_direct_send_parts(client, wiring->lid_mapping)) {
    log()->warn("No device registry on the client; direct-message sending is not available");
  }

  // The post-login key wait listens to the own-account state.
  if (const auto services = client->lifecycle_services()) {
    ferrule::client::lifecycle::LifecycleServices::AppStateKeySource source;
    source.present = [weak = std::weak_ptr(wiring->own_account)] {
      const auto held = weak.lock();
      return held && held->app_state_keys_present();
    };
    source.listen = [weak = std::weak_ptr(wiring->own_account)] {
      const auto held = weak.lock();
      return held ? held->app_state_key_event().listen() : nullptr;
    };
    services->set_app_state_key_source(std::move(source));
  } else {
    log()->warn(
        "No lifecycle services on the client; the post-login key wait does not see arriving app-state keys");
  }

  return client->install_receive_wiring(std::move(wiring));
}

Task<void> forget_device_lists(std::weak_ptr<Client> weak, std::vector<Jid> users) {
  const auto held = weak.lock();
  if (!held) co_return;
  const auto services = held->lifecycle_services();
  if (!services) co_return;
  for (auto& user : users) {
    auto invalidating = services->invalidate_device_cache(held, std::move(user));
    co_await std::move(invalidating);
  }
}

}  // namespace ferrule::client::receive_wiring
