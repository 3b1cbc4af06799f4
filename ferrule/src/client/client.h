// client.h - the protocol client of one account.
//
// What is here today: the ids of the client's stanzas, the table of
// response waiters, the connection state (generation, flags, activity
// record, shutdown signal, connection-state event), the optional
// collaborators (event bus, device record, store, Signal cache, A/B
// properties, clock), the seam through which a connection plugs in its
// writer and closer and hands in what it reads, the client's own
// disconnect and forced reconnect, transport acks, and the IQ request path:
//
//   auto client = Client::create({.runtime = runtime, .store = store});
//   client->begin_run();
//   client->attach_connection(sink, closer);             // a connection is up
//   ... the connection's reader: client->deliver_response(node) for every <iq>/<ack>
//   auto answer = co_await client->send_iq(client->generate_request_id(), std::move(query));
//   co_await client->disconnect_gracefully();            // the client's own disconnect
//
// The client lives in a shared_ptr; its operations keep it alive while
// they run. All of it may be used from tasks on any executor; the waiter
// table and the client's lock are plain mutexes never held across a wait.
//
// [SECTION] ids  [SECTION] state and connection  [SECTION] lifecycle
// [SECTION] waiters of sent stanzas  [SECTION] connection state
// [SECTION] collaborators  [SECTION] sending  [SECTION] IQ requests
#ifndef FERRULE_SRC_CLIENT_CLIENT_H
#define FERRULE_SRC_CLIENT_CLIENT_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/client/connection_activity.h"
#include "ferrule/src/client/frame_sink.h"
#include "ferrule/src/client/response_waiters.h"
#include "ferrule/src/client/upkeep_schedule.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::flush_scope {
class FlushScope;
}  // namespace ferrule::flush_scope
namespace ferrule::events {
class EventBus;
}  // namespace ferrule::events
namespace ferrule::store::persistence_manager {
class PersistenceManager;
}  // namespace ferrule::store::persistence_manager
namespace ferrule::ferrobase::store_backend {
class StoreBackend;
}  // namespace ferrule::ferrobase::store_backend
namespace ferrule::ferrobase::store {
class SignalCache;
}  // namespace ferrule::ferrobase::store
namespace ferrule::ferrobase::store::ab_props {
class AbProps;
}  // namespace ferrule::ferrobase::store::ab_props

namespace ferrule::client {

using ferrule::ferrobase::iq::InfoQuery;
using ferrule::ferrobase::runtime::AsyncRuntime;
using ferrule::ferrobase::runtime::CancelToken;
using ferrule::ferrobase::runtime::Duration;
using ferrule::request::IqError;

/// An <iq> stanza that is already encoded; the caller supplies its id.
struct PreparedStanza {
  SharedBytes bytes;
};

/// What send_iq sends: a request to build, or a prepared stanza.
using IqBody = std::variant<InfoQuery, PreparedStanza>;

/// The deferred write of a request, run once its waiter is registered.
using SendStep =
    std::move_only_function<ferrule::ferrobase::support::Task<std::expected<void, ClientError>>()>;

/// Anything a request keeps alive until its write attempt has ended.
using Hold = std::shared_ptr<void>;

/// The answer of an IQ request, or why there is none.
using IqResult = std::expected<NodePtr, IqError>;

/// Closes the current connection's transport (the connection hands it in
/// with its writer); called at most once.
using TransportCloser = std::move_only_function<ferrule::ferrobase::support::Task<void>()>;

/// The steps of the client's own disconnect that belong to other parts of
/// the client (each optional; an absent step is skipped). They run in the
/// order of Client::disconnect_gracefully.
struct DisconnectSteps {
  /// Commits the inbound drain batch, or leaves its entries for
  /// redelivery, within the given limit.
  std::function<ferrule::ferrobase::support::Task<void>(Duration)> commit_on_teardown;
  /// Clears the per-connection maps of the send and receive paths.
  std::function<ferrule::ferrobase::support::Task<void>()> reset_connection_maps;
  /// Closes the message-secret buffer and writes what it holds.
  std::function<ferrule::ferrobase::support::Task<void>()> flush_message_secrets;
};

struct ClientOptions {
  /// Where the client's tasks, sleeps and blocking jobs run.
  std::shared_ptr<AsyncRuntime> runtime;
  /// The two numbers of the id prefix; drawn at random when absent.
  std::optional<std::array<std::uint8_t, 2>> id_prefix_bytes;
  /// The client's collaborators; each may be left out (null) where a test
  /// or a tool needs only part of the client.
  std::shared_ptr<ferrule::events::EventBus> events;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> signal_cache;
  std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> ab_props;
  /// Monotonic and wall time of the client; when absent, the clock of the
  /// runtime (an AsioRuntime's) or else the real clock.
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock;
  /// How long sent messages are kept for retries, in seconds; 0 = keep.
  std::uint64_t sent_message_retention = 0;
  /// Whether the A/B properties are fetched after login.
  bool ab_props_fetch_enabled = true;
  /// What the client's own disconnect asks of the other parts.
  DisconnectSteps disconnect_steps;
  /// Which message secrets the client keeps; under Full none expire.
  ferrule::ferrobase::history_sync::MsgSecretPolicy msg_secret_policy =
      ferrule::ferrobase::history_sync::MsgSecretPolicy::Managed;
  /// What the periodic upkeep calls on other parts of the client.
  UpkeepHooks upkeep_hooks;
};

/// The transport <ack> answering a received stanza: "class" its tag, its
/// "id", "to" its sender, its "participant" when it has one, and its
/// "type" unless it is a message. None when it has no id or no sender.
[[nodiscard]] std::optional<Node> build_transport_ack(const Node& stanza);

class Client : public std::enable_shared_from_this<Client> {
 public:
  /// A client that is not running and has no connection.
  [[nodiscard]] static std::shared_ptr<Client> create(ClientOptions options);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // [SECTION] ids

  /// A fresh stanza id: the prefix ("a.b", two numbers 0..255 drawn once
  /// per client), "-", and the value of the client's counter, which starts
  /// at 0 and never repeats. Thread-safe, lock-free.
  [[nodiscard]] std::string generate_request_id();
  [[nodiscard]] const std::string& id_prefix() const noexcept { return id_prefix_; }

  // [SECTION] state and connection

  [[nodiscard]] const std::shared_ptr<AsyncRuntime>& runtime() const noexcept { return runtime_; }
  /// Marks the client running (its run loop has started); false when it
  /// already was.
  bool begin_run() noexcept { return !running_.exchange(true); }
  [[nodiscard]] bool is_running() const noexcept { return running_.load(); }
  [[nodiscard]] bool is_connected() const noexcept { return connected_.load(); }
  void set_connected(bool connected) noexcept { connected_.store(connected); }

  // [SECTION] lifecycle (client_lifecycle.cpp)

  /// The client's own disconnect, in order: logs "Disconnecting client
  /// intentionally.", clears is_running and sets expected_disconnect,
  /// cancels the run token and raises the shutdown signal, wakes the
  /// connection-state waiters, commits the drain batch (at most 5 s),
  /// closes the background-send scope and waits for it (at most 5 s),
  /// cancels the connection's tasks and resets the connection maps, flushes
  /// the device record (a failure is logged at error and the teardown goes
  /// on), closes the transport (bounded), tears the connection state down
  /// and finally flushes the message secrets. The run loop does not
  /// reconnect afterwards.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> disconnect_gracefully();
  /// Drops the current connection on purpose so that the run loop makes a
  /// new one at once, without back-off: logs "Reconnecting immediately
  /// (expected disconnect).", sets expected_disconnect and the reconnect
  /// request, closes the transport and tears the connection down.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> reconnect_now();
  /// Takes the reconnect request (the run loop: true once per request).
  bool take_reconnect_request() noexcept { return reconnect_requested_.exchange(false); }
  /// The client's run token: cancelled by its own disconnect, after which
  /// the run loop stops instead of reconnecting.
  [[nodiscard]] std::shared_ptr<CancelToken> run_token() const;
  /// The scope of the client's short background sends (acks, receipts);
  /// its own disconnect closes it and waits for it. Never null.
  [[nodiscard]] const std::shared_ptr<ferrule::flush_scope::FlushScope>& flush_scope() const noexcept {
    return flush_scope_;
  }
  /// Closes `closer`'s transport, waiting at most kTransportCloseLimit;
  /// past that warns "Transport close did not finish in {}; abandoning the
  /// socket" and goes on.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> close_transport(TransportCloser closer);
  /// How long the client waits for a transport to close.
  static constexpr Duration kTransportCloseLimit = std::chrono::seconds(5);
  /// How long the disconnect waits for the drain batch and for the
  /// background sends, each.
  static constexpr Duration kTeardownCommitLimit = std::chrono::seconds(5);

  /// Builds the <ack> answering `stanza` (build_transport_ack) and sends
  /// it. Logs its own failures: "Failed to encode transport ack: {}", and
  /// "Failed to send transport ack for undecryptable message: {}" unless the
  /// failure only says that the connection is gone. (client_transport_ack.cpp)
  [[nodiscard]] ferrule::ferrobase::support::Task<void> send_transport_ack(NodePtr stanza);

  // [SECTION] waiters of sent stanzas (client_lifecycle.cpp)

  /// Registers the participant-hash check of a sent message under its id,
  /// replacing any entry there (a replaced streaming waiter lowers the
  /// streaming count). The check runs on the message's <ack>; it is
  /// dropped by the second waiter sweep if no <ack> comes.
  void register_send_waiter(std::string message_id, std::move_only_function<void(NodePtr)> check);
  /// Removes and drops whatever waits under `message_id`.
  void remove_ack_waiter(std::string_view message_id);

  // [SECTION] connection state (client_state.cpp)

  /// The connection generation: raised by each login, so a task started
  /// for a connection sees that its connection is gone when it changes.
  [[nodiscard]] std::uint64_t connection_generation() const noexcept { return generation_->load(); }
  /// The counter itself, shared with tasks that outlive the client.
  [[nodiscard]] std::shared_ptr<std::atomic<std::uint64_t>> generation_cell() const noexcept {
    return generation_;
  }
  /// Raises the generation by one (the login handler); returns the new value.
  std::uint64_t advance_generation() noexcept { return generation_->fetch_add(1) + 1; }

  /// Set while the client itself ends or recycles the connection, so the
  /// failures that follow are expected and logged quietly.
  [[nodiscard]] bool expected_disconnect() const noexcept { return expected_disconnect_.load(); }
  void set_expected_disconnect(bool value) noexcept { expected_disconnect_.store(value); }
  /// Set once the client has logged in with its device keys.
  [[nodiscard]] bool is_logged_in() const noexcept { return logged_in_.load(); }
  void set_logged_in(bool value) noexcept { logged_in_.store(value); }
  /// Set while the client is paused.
  [[nodiscard]] bool is_paused() const noexcept { return paused_.load(); }
  void set_paused(bool value) noexcept { paused_.store(value); }
  /// Whether the run loop connects again after a connection ends.
  [[nodiscard]] bool auto_reconnect() const noexcept { return auto_reconnect_.load(); }
  void set_auto_reconnect(bool value) noexcept { auto_reconnect_.store(value); }
  /// Set while the run loop or a connection handle drives the connection.
  [[nodiscard]] bool driver_active() const noexcept { return driver_active_.load(); }
  void set_driver_active(bool value) noexcept { driver_active_.store(value); }

  /// The current connection's activity record.
  [[nodiscard]] ConnectionActivity& activity() noexcept { return activity_; }
  /// Fired by the client's own disconnect; every task of the client that
  /// waits on it wakes at once. Stays fired.
  [[nodiscard]] ferrule::ferrobase::runtime::Event& shutdown_signal() noexcept { return *shutdown_; }
  /// The event of the next connection change (created on first use). Wait
  /// on it at once (`co_await client.connection_state_event().wait()`): a
  /// change fires it and puts a fresh one in its place.
  [[nodiscard]] ferrule::ferrobase::runtime::Event& connection_state_event();
  /// Wakes everything waiting for a connection change.
  void notify_connection_state();

  // [SECTION] collaborators (null when not configured)

  [[nodiscard]] const std::shared_ptr<ferrule::events::EventBus>& events() const noexcept { return events_; }
  [[nodiscard]] const std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager>& persistence()
      const noexcept {
    return persistence_;
  }
  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend>& store()
      const noexcept {
    return store_;
  }
  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::store::SignalCache>& signal_cache() const noexcept {
    return signal_cache_;
  }
  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps>& ab_props()
      const noexcept {
    return ab_props_;
  }
  /// The client's clock; never null.
  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::support::Clock>& clock() const noexcept {
    return clock_;
  }
  /// Seconds sent messages are kept; 0 = keep.
  [[nodiscard]] std::uint64_t sent_message_retention() const noexcept { return sent_message_retention_; }
  [[nodiscard]] bool ab_props_fetch_enabled() const noexcept { return ab_props_fetch_enabled_; }
  [[nodiscard]] ferrule::ferrobase::history_sync::MsgSecretPolicy msg_secret_policy() const noexcept {
    return msg_secret_policy_;
  }
  /// When the periodic store tasks last started (kept across connections).
  [[nodiscard]] UpkeepSchedule& upkeep_schedule() noexcept { return upkeep_schedule_; }
  [[nodiscard]] const UpkeepHooks& upkeep_hooks() const noexcept { return upkeep_hooks_; }

  /// The server's clock minus ours, in milliseconds, as last measured by a
  /// keepalive round trip (0 until then).
  [[nodiscard]] std::int64_t server_time_offset_ms() const noexcept { return server_time_offset_ms_.load(); }
  void set_server_time_offset_ms(std::int64_t offset) noexcept { server_time_offset_ms_.store(offset); }
  /// The shutdown signal, shared (for tasks that hold it beside the client).
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> shutdown_signal_handle() const noexcept {
    return shutdown_;
  }

  /// A connection is up: its writer becomes the client's, with a fresh
  /// cancel token for the tasks of this connection; `closer`, when given,
  /// closes its transport when the client drops the connection. The
  /// activity record starts at now (as if data had just arrived).
  void attach_connection(std::shared_ptr<FrameSink> sink, TransportCloser closer = {});
  /// The connection has ended (teardown): its token is cancelled, its
  /// writer dropped, and every response waiter dropped (waiting requests
  /// end at once).
  void connection_ended();
  /// The client-initiated disconnect without its waits: the client stops
  /// running (requests fail at once), the background-send scope closes,
  /// the connection's tasks are cancelled, its transport is closed in the
  /// background and its state torn down. Use disconnect_gracefully() where
  /// the caller can wait.
  void disconnect();
  /// Cancels the current connection's token under the client's lock,
  /// waking every request that waits on this connection.
  void cancel_connection_tasks();
  /// The current connection's token (shared), read under the client's lock.
  [[nodiscard]] std::shared_ptr<CancelToken> connection_token() const;

  /// Hands an incoming <iq> or <ack> to the waiter registered under its
  /// id, removing the entry. True when a waiter took it (then it must not
  /// be routed to the stanza handlers); false for any other node, a node
  /// without an id, or an id nobody waits for.
  bool deliver_response(NodePtr node);
  /// The response waiters, shared with the guards of the requests.
  [[nodiscard]] const std::shared_ptr<WaiterTable>& waiter_table() const noexcept { return waiters_; }

  // [SECTION] sending

  /// Writes one frame through the current connection; NotConnected when
  /// there is none.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_frame(
      SharedBytes plaintext);
  /// Marshals `node` and writes it as one frame.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_stanza(Node node);

  // [SECTION] IQ requests (iq_ops.cpp)

  /// The common entry of every request. A query without an id of its own
  /// is sent under `id` (a query that brings one keeps it); a prepared
  /// stanza is sent as it is and waited for under `id` for 75 seconds.
  [[nodiscard]] ferrule::ferrobase::support::Task<IqResult> send_iq(std::string id, IqBody body);
  /// Builds the <iq> node of `query` (its id, or a fresh one), sends it
  /// and waits for the answer for the query's time limit (75 s when none).
  /// A node that cannot be encoded fails with EncodeError before anything
  /// is registered.
  [[nodiscard]] ferrule::ferrobase::support::Task<IqResult> send_info_query(InfoQuery query);
  /// Registers a waiter under `id`, runs `send`, and waits for the answer,
  /// at most `timeout`, and no longer than the connection lasts. The
  /// answer is returned when its type is "result"; everything else is an
  /// IqError. `hold` is released once the write attempt has ended. The
  /// registration is removed on every way out.
  [[nodiscard]] ferrule::ferrobase::support::Task<IqResult> wait_iq_response(std::string id, Duration timeout,
                                                                             SendStep send, Hold hold = {});

 private:
  explicit Client(ClientOptions options);

  /// Takes the current transport's closer out (under the client's lock).
  [[nodiscard]] TransportCloser take_closer();

  /// Registers, writes and waits for the answer channel; the channel
  /// itself is read by the caller.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, IqError>> exchange(
      std::string id, ferrule::ferrobase::runtime::OneShotSender<NodePtr> sender, SendStep send, Hold hold,
      const ferrule::ferrobase::runtime::OneShotReceiver<NodePtr>* receiver);

  std::shared_ptr<AsyncRuntime> runtime_;
  std::string id_prefix_;
  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::shared_ptr<WaiterTable> waiters_;

  std::atomic<bool> reconnect_requested_{false};
  std::shared_ptr<ferrule::flush_scope::FlushScope> flush_scope_;
  DisconnectSteps disconnect_steps_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> expected_disconnect_{false};
  std::atomic<bool> logged_in_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> auto_reconnect_{true};
  std::atomic<bool> driver_active_{false};
  ConnectionActivity activity_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> shutdown_;

  std::shared_ptr<ferrule::events::EventBus> events_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> signal_cache_;
  std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> ab_props_;
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock_;
  std::uint64_t sent_message_retention_ = 0;
  bool ab_props_fetch_enabled_ = true;
  ferrule::ferrobase::history_sync::MsgSecretPolicy msg_secret_policy_;
  UpkeepHooks upkeep_hooks_;
  UpkeepSchedule upkeep_schedule_;
  std::atomic<std::int64_t> server_time_offset_ms_{0};

  /// The connection-state events: the current one and the last few fired
  /// ones (a reference taken just before a change stays valid).
  static constexpr std::size_t kRetiredStateEvents = 8;
  mutable std::mutex state_event_lock_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> state_event_;
  std::array<std::shared_ptr<ferrule::ferrobase::runtime::Event>, kRetiredStateEvents> retired_state_events_;
  std::size_t next_retired_ = 0;

  /// The client's lock: the connection's token and writer.
  mutable std::mutex lock_;
  std::shared_ptr<CancelToken> connection_token_;
  std::shared_ptr<FrameSink> sink_;
  TransportCloser closer_;
  std::shared_ptr<CancelToken> run_token_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CLIENT_H
