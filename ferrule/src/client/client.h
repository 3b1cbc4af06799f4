// client.h - the protocol client of one account.
//
// What is here: the ids of the client's stanzas, the table of response
// waiters, the connection state that the client's tasks share (flags,
// counters, signals and notify-all events, the slots of the installed
// connection, the offline-delivery records), the run loop and the connect
// operation, the session controls, the optional collaborators (event bus,
// device record, store, Signal cache, A/B properties, clock, transport
// factory, HTTP client), the client's own disconnect, transport acks and
// the IQ request path:
//
//   auto client = Client::create({.runtime = runtime, .transport_factory = factory, ...});
//   runtime->spawn(run_and_forget(client), "client run");   // co_await client->run()
//   auto answer = co_await client->send_iq(client->generate_request_id(), std::move(query));
//   co_await client->disconnect_gracefully();               // the client's own disconnect
//
// Tests without a network plug a writer in directly:
//   client->begin_run(); client->attach_connection(sink, closer);
//
// The client lives in a shared_ptr; its operations keep it alive while
// they run. All of it may be used from tasks on any executor; its plain
// mutexes are held only for a copy or a swap, never across a wait, and
// every wait registers its listener before it reads the flag it waits for.
//
// [SECTION] ids  [SECTION] state and connection  [SECTION] run loop and connect
// [SECTION] session controls  [SECTION] lifecycle  [SECTION] waiters of sent stanzas
// [SECTION] connection state  [SECTION] installed connection  [SECTION] collaborators
// [SECTION] sending  [SECTION] IQ requests  [SECTION] login and ib handlers
// [SECTION] built parts  [SECTION] answers and acknowledgements  [SECTION] stanza intake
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
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/client/close_reason.h"
#include "ferrule/src/client/connection_activity.h"
#include "ferrule/src/client/connection_stats.h"
#include "ferrule/src/client/install_once.h"
#include "ferrule/src/client/connection_status.h"
#include "ferrule/src/client/frame_sink.h"
#include "ferrule/src/client/notify_event.h"
#include "ferrule/src/client/offline_sync.h"
#include "ferrule/src/client/response_waiters.h"
#include "ferrule/src/client/resume_state.h"
#include "ferrule/src/client/run_outcome.h"
#include "ferrule/src/client/stream_error_record.h"
#include "ferrule/src/client/upkeep_schedule.h"
// [SECTION] session controls
#include "ferrule/src/version/version_resolution.h"
// [SECTION] account queries  [SECTION] presence
#include "ferrule/ferrobase/src/stanza/privacy_settings.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_key.h"
#include "ferrule/src/client/unified_session.h"
#include "ferrule/src/client/presence_subscriptions.h"
// [SECTION] login and ib handlers
#include "ferrule/src/client/device_sync_queue.h"
// [SECTION] answers and acknowledgements
#include "ferrule/src/client/answer_hooks.h"
#include "ferrule/src/request/connect_error.h"
// [SECTION] stanza intake
#include "ferrule/src/client/node_io/message_loop_outcome.h"
#include "ferrule/src/client/permits/message_permits.h"
#include "ferrule/src/handlers/router/stanza_router.h"
#include "ferrule/src/request/iq_error.h"
// [SECTION] accessors and stanza waiters
#include "ferrule/src/client/accessors/node_waiters.h"
// [SECTION] app-state processor
#include "ferrule/src/client/app_state/processor_slot.h"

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
namespace ferrule::ferrobase::socket {
class NoiseSocket;
class SentFrameObserver;
}  // namespace ferrule::ferrobase::socket
namespace ferrule::http_clients::http_client {
class HttpClient;
}  // namespace ferrule::http_clients::http_client
namespace ferrule::ferrobase::noise {
struct TrustAnchor;
}  // namespace ferrule::ferrobase::noise
namespace ferrule::ferrobase::noise::framing {
class FrameDecoder;
}  // namespace ferrule::ferrobase::noise::framing
namespace ferrule::handshake {
struct HandshakeInput;
struct HandshakeOutcome;
}  // namespace ferrule::handshake
// [SECTION] login and ib handlers
namespace ferrule::client::lifecycle {
class LifecycleServices;
}  // namespace ferrule::client::lifecycle
// [SECTION] built parts
namespace ferrule::cache {
struct ClientCaches;
// [SECTION] Signal-address locks
template <class K, class V>
class PortableCache;
}  // namespace ferrule::cache
namespace ferrule::client::builder {
class InboundDurabilityHook;
}  // namespace ferrule::client::builder
// [SECTION] pairing slots
namespace ferrule::pair_code {
class PairCodeSlot;
}  // namespace ferrule::pair_code
namespace ferrule::pair {
class QrRotationSlot;
}  // namespace ferrule::pair
// [SECTION] connection-scoped state
namespace ferrule::client::registries {
class GroupRefreshRegistry;
}  // namespace ferrule::client::registries
// [SECTION] message secrets
namespace ferrule::msg_secret_buffer {
class MsgSecretBuffer;
}  // namespace ferrule::msg_secret_buffer
// [SECTION] coalesced Signal flush
namespace ferrule::signal_flush {
class FlushHost;
}  // namespace ferrule::signal_flush
// [SECTION] history sync
namespace ferrule::history_sync {
class HistorySyncQueue;
}  // namespace ferrule::history_sync
// [SECTION] message dispatch and receipts
namespace ferrule::message::dispatch {
class MessageDispatcher;
}  // namespace ferrule::message::dispatch
namespace ferrule::receipts {
class RetryReceiptEntry;
}  // namespace ferrule::receipts
// [SECTION] chat states
namespace ferrule::send::chatstate {
class ChatStateListeners;
}  // namespace ferrule::send::chatstate
// [SECTION] plaintext handling and own-account messages
namespace ferrule::message::special {
class OwnAccountState;
}  // namespace ferrule::message::special
namespace ferrule::message::receive::plaintext {
class PlaintextServices;
}  // namespace ferrule::message::receive::plaintext
// [SECTION] receive wiring
namespace ferrule::client::receive_wiring {
class ReceiveWiring;
}  // namespace ferrule::client::receive_wiring
// [SECTION] send pipeline
namespace ferrule::send {
struct SendReceipt;
struct SendOptions;
}  // namespace ferrule::send
namespace ferrule::request {
class SendError;
}  // namespace ferrule::request
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::client {
class PublicSendOperation;
}  // namespace ferrule::client

namespace ferrule::client {

using ferrule::ferrobase::iq::InfoQuery;
using ferrule::ferrobase::runtime::AsyncRuntime;
using ferrule::ferrobase::runtime::CancelToken;
using ferrule::ferrobase::runtime::Duration;
using ferrule::request::ConnectError;
using ferrule::request::IqError;
using ferrule::ferrobase::transport::EventReceiver;
using ferrule::ferrobase::transport::Transport;
using ferrule::ferrobase::transport::TransportFactory;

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

class Client;

/// The Noise handshake step of connect(): HandshakeInput in, the two
/// ciphers and the transport's events (and leftover bytes) out.
using HandshakeRunner = std::function<ferrule::ferrobase::support::Task<
    std::expected<ferrule::handshake::HandshakeOutcome, ferrule::ferrobase::handshake::HandshakeError>>(
    ferrule::handshake::HandshakeInput)>;

/// Starts the keepalive task of one connection (detached): the client, the
/// connection's stop signal and its generation.
using KeepaliveStarter = std::function<void(const std::shared_ptr<Client>&,
                                            std::shared_ptr<ferrule::ferrobase::runtime::CancelToken>,
                                            std::uint64_t generation)>;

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
  /// How long sent messages are kept for retries, in seconds; 0 = keep
  /// for ever. Finite by default, so that the store's sent_messages rows
  /// (one per message sent) do not grow without end.
  std::uint64_t sent_message_retention = 14 * 86'400;
  /// Whether the A/B properties are fetched after login.
  bool ab_props_fetch_enabled = true;
  /// What the client's own disconnect asks of the other parts.
  DisconnectSteps disconnect_steps;
  /// Which message secrets the client keeps; under Full none expire.
  ferrule::ferrobase::history_sync::MsgSecretPolicy msg_secret_policy =
      ferrule::ferrobase::history_sync::MsgSecretPolicy::Managed;
  /// What the periodic upkeep calls on other parts of the client.
  UpkeepHooks upkeep_hooks;
  /// Opens the connections of connect(); without one connect fails with
  /// "failed to open transport".
  std::shared_ptr<TransportFactory> transport_factory;
  /// The HTTP client of the client-version request (and of media).
  std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http_client;
  /// A fixed client version (primary, secondary, tertiary) instead of the
  /// resolved one.
  std::optional<std::array<std::uint32_t, 3>> version_override;
  /// The web client's origin, where the client-version script is fetched.
  std::string web_origin = "https://web.zaravuzu.net";
  /// The key that must sign the server's intermediate certificate; the
  /// service's own anchor when absent.
  std::shared_ptr<const ferrule::ferrobase::noise::TrustAnchor> trust_anchor;
  /// Runs the Noise handshake of connect(); ferrule::handshake::run_handshake
  /// when empty (tests put a scripted one here).
  HandshakeRunner handshake_runner;
  /// Starts the keepalive of a connection that is about to be driven
  /// (keepalive::start_keepalive; the builder sets it): the client, the
  /// connection's stop signal and its generation. None: no keepalive.
  KeepaliveStarter start_keepalive;
};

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
  /// Sets is_running (a run loop, or a connection driven on its own, owns
  /// the client); false when it already was set.
  bool begin_run() noexcept { return !is_running_.exchange(true); }
  /// A run loop (or a connection driven on its own) owns the client; the
  /// run loop ends when it finds this cleared.
  [[nodiscard]] bool is_running() const noexcept { return is_running_.load(); }
  void set_running(bool value) noexcept { is_running_.store(value); }
  /// A connect attempt is under way (set and cleared by connect() only).
  [[nodiscard]] bool is_connecting() const noexcept { return is_connecting_.load(); }
  /// A connection is installed (set by connect() or attach_connection(),
  /// cleared by the connection's teardown).
  [[nodiscard]] bool is_connected() const noexcept { return is_connected_.load(); }
  void set_connected(bool connected) noexcept { is_connected_.store(connected); }

  // [SECTION] run loop and connect (client_run.cpp, client_driver.cpp, client_connect.cpp)

  /// Keeps the client connected until it is shut down, stopped, or a
  /// connection ends while auto-reconnect is off: connects, drives each
  /// connection, reconnects at once after an expected disconnect, waits
  /// while paused and otherwise backs off (reconnect_backoff_delay) between
  /// attempts. At most one run owns a client; a second completes with
  /// AlreadyRunning. Runs as a task of the client's runtime.
  [[nodiscard]] ferrule::ferrobase::support::Task<RunOutcome> run();
  /// Opens one connection: resolves the client version and opens the
  /// transport side by side (each within kConnectStepLimit), runs the
  /// Noise handshake and installs transport, events and socket. Fails with
  /// AlreadyConnected while another attempt runs or a connection is up,
  /// ShutDown / Paused when the client is stopped or paused meanwhile.
  /// is_connecting is cleared on every way out, also when the task is
  /// dropped.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ConnectError>> connect();
  /// Drives the installed connection to its end: starts its keepalive,
  /// runs the message loop, tears the connection down and publishes
  /// Disconnected unless the end was expected. The close reason read from
  /// the transport, when there was one.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<CloseReason>> read_until_disconnected();
  /// The back-off before reconnect attempt `attempt` (0-based): Fibonacci
  /// seconds from 1 s, capped at 900 s from attempt 15 on, with ±10 %
  /// jitter drawn from `random_draw` (a value in [0, bound]).
  [[nodiscard]] static Duration reconnect_backoff_delay(std::uint32_t attempt,
                                                        std::uint64_t (*random_draw)(std::uint64_t bound));
  /// The same with the thread's own random generator.
  [[nodiscard]] static Duration reconnect_backoff_delay(std::uint32_t attempt);
  /// The base delay of `attempt` without jitter.
  [[nodiscard]] static Duration reconnect_backoff_base(std::uint32_t attempt) noexcept;
  /// The largest value reconnect_attempts reaches.
  static constexpr std::uint32_t kMaxReconnectAttempts = 64;
  /// A connection that lasted this long restarts the back-off at attempt 0.
  static constexpr Duration kStableConnection = std::chrono::seconds(30);
  /// The time limit of each step of connect's parallel phase.
  static constexpr Duration kConnectStepLimit = std::chrono::seconds(20);

  // [SECTION] session controls (client_session_controls.cpp)

  /// Pauses the session: no connection is made until resume(). Drops a
  /// live connection (marking that the pause dropped it).
  void pause();
  /// Ends a pause; does nothing when the client is not paused.
  void resume();
  /// Shuts the client down for good: the run loop ends, the connect gate
  /// refuses every later attempt and the current connection's tasks end.
  void shutdown();
  /// What connect's checks answer, given the pause_count read when the
  /// attempt began: ShutDown, Paused (also when a pause came and went), or
  /// Proceed.
  [[nodiscard]] GateStatus connect_gate_status(std::uint64_t seen_pause_count) const noexcept;
  /// The connection status as the application shows it.
  [[nodiscard]] ConnectionStatus connection_status() const noexcept;
  /// Wakes every listener of state_changed.
  void notify_state_changed() { state_changed_.notify_all(); }
  /// Marks Connected sent for this connection, publishes
  /// ClientEvent::Connected (with the version resolution's record) and
  /// wakes connected_changed.
  void publish_connected();
  /// Connect stores the outcome of its version resolution here (the
  /// version the login announces and where it came from), replacing the
  /// previous connection's.
  void set_version_resolution(ferrule::version::VersionResolution resolution);
  /// The outcome stored by the last connect that got past its version
  /// step; none before.
  [[nodiscard]] std::optional<ferrule::version::VersionResolution> version_resolution() const;

  /// The record of the attempt that is ending (none when nothing was noted).
  [[nodiscard]] std::optional<StreamErrorRecord> last_stream_error() const;
  void set_last_stream_error(StreamErrorRecord record);
  /// The record, leaving none.
  [[nodiscard]] std::optional<StreamErrorRecord> take_last_stream_error();
  void clear_last_stream_error();

  /// The current connection's stop signal: set when its tasks (message
  /// loop, keepalive, offline-resume watchdog, requests) must end. Stays set
  /// until renew_connection_stop_signal() puts a fresh one in place.
  [[nodiscard]] std::shared_ptr<CancelToken> connection_stop_signal() const;
  /// Puts a fresh, unset stop signal in place (connect does it before each
  /// install); the old one is released without being set.
  void renew_connection_stop_signal();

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
  /// (expected disconnect).", sets expected_disconnect, commits the drain
  /// batch and waits for the background sends (at most 2 s each), cancels
  /// the connection's tasks, closes the transport and ends the connection.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> reconnect_now();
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
  static constexpr Duration kTransportCloseLimit = std::chrono::seconds(2);
  /// How long the disconnect waits for the drain batch and for the
  /// background sends, each.
  static constexpr Duration kTeardownCommitLimit = std::chrono::seconds(5);

  /// Builds the <ack> owed for a received message that could not be
  /// decrypted (build_ack_for, sender-participant rule off) and sends it.
  /// Logs its own failures: "Failed to encode transport ack: {}", and
  /// "Failed to send transport ack for undecryptable message: {}" unless the
  /// failure only says that the connection is gone. (client_transport_ack.cpp)
  [[nodiscard]] ferrule::ferrobase::support::Task<void> send_transport_ack(NodePtr stanza);

  /// Whether `transport` is the one installed now (under the client's lock).
  [[nodiscard]] bool is_current_transport(const std::shared_ptr<Transport>& transport) const;
  /// Closes `transport` (its disconnect) within kTransportCloseLimit, like
  /// close_transport(TransportCloser).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> close_transport(std::shared_ptr<Transport> transport);
  /// The connection clean-up of the client's own disconnect and of a
  /// pause: the teardown (teardown_connection), then the pending pair-code
  /// attempt is dropped (the pair-code slot emptied, when one is set).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> finish_teardown();
  /// Unlinks this device for good: auto-reconnect off; while connected and
  /// the own JID is known, asks the server to remove this companion device
  /// (md "set", 3 s; a failure is warned "Failed to send logout IQ: {}" and
  /// ignored); publishes LoggedOut (no stanza); then disconnect_gracefully.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> logout();
  /// How long logout waits for the server's answer to its request.
  static constexpr Duration kLogoutRequestLimit = std::chrono::seconds(3);
  /// How long reconnect_now waits for the drain batch and for the
  /// background sends, each.
  static constexpr Duration kReconnectCommitLimit = std::chrono::seconds(2);

  // [SECTION] offline sync (client_offline_sync.cpp)

  /// Ends the offline phase of connection `generation` once: a completion
  /// for another generation is ignored ("Ignoring a completion for
  /// generation {} on a newer connection", debug, Client/OfflineSync); the
  /// first completion of a generation stops the counting period, raises
  /// the completion marker and spawns finish_offline_sync; later ones stop
  /// at the marker.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> complete_offline_sync(std::uint64_t generation,
                                                                              std::int32_t count);
  /// The drain tail: commits the rest of the drain batch with the Signal
  /// state, then, under drain_transition_lock and only while `generation`
  /// is still current, publishes the end (publish_offline_sync_end).
  [[nodiscard]] static ferrule::ferrobase::support::Task<void> finish_offline_sync(std::shared_ptr<Client> client,
                                                                                   std::uint64_t generation,
                                                                                   std::int32_t count);
  /// Publishes the end of the offline sync of `generation` (the caller
  /// holds drain_transition_lock): only while the generation is current
  /// and the publication marker can be raised to it. Sets
  /// offline_sync_done, switches inbound processing to live mode (or, after
  /// a tail that is not durable, drops the receipts held back so the server
  /// redelivers), publishes OfflineSyncCompleted with `count` and wakes
  /// every listener of offline_sync_done_event and state_changed.
  void publish_offline_sync_end(std::int32_t count, OfflineTail tail, std::uint64_t generation);
  /// Returns once the offline sync of the current connection has ended,
  /// the connection has ended, or kOfflineSyncTimeout has passed; after
  /// the time-out (same connection, no disconnect asked for) it completes
  /// the sync itself with the processed count and then waits at most
  /// another kOfflineSyncTimeout, checking every kDrainFinisherCheck, for
  /// the drain tail to publish it. Never fails.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> wait_for_offline_sync();
  /// Ends the offline sync of the retired connection `generation` as
  /// interrupted, once: only while an offline delivery was counted (both
  /// in-progress marks are swapped off; none set: nothing to do), not after
  /// publish_offline_sync_end ended it, and only when the end marker can be
  /// raised to the generation. Warns "Offline resume interrupted at
  /// {processed} of {total} item(s); the undelivered backlog was never acked
  /// and the server redelivers it" (Client/OfflineSync) and publishes
  /// OfflineResumeInterrupted (counts clamped to 2147483647). The teardown
  /// and connect call it (the default of TeardownSteps::note_offline_interrupted).
  void note_offline_interrupted(std::uint64_t generation);
  /// Woken (every listener) when the end of an offline sync is published.
  [[nodiscard]] NotifyEvent& offline_sync_done_event() noexcept { return offline_sync_done_event_; }
  static constexpr Duration kOfflineSyncTimeout = std::chrono::seconds(60);
  static constexpr Duration kDrainFinisherCheck = std::chrono::seconds(1);

  // [SECTION] account queries (client_account_queries.cpp)

  /// The account's privacy settings, in the server's order ("Fetching
  /// privacy settings...", debug, ferrule::client::iq_ops): the request's
  /// IqError, or ParseError when the answer cannot be read.
  [[nodiscard]] ferrule::ferrobase::support::Task<
      std::expected<std::vector<ferrule::ferrobase::stanza::PrivacySetting>, IqError>>
  fetch_privacy_settings();
  /// The A/B property flag `key` as stored; none when the store holds no
  /// such property (or the client has no A/B property store).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<bool>> ab_prop_flag(
      ferrule::ferrobase::store::ab_props::AbPropKey key);

  // [SECTION] presence (client_presence.cpp)

  /// The unified-session state: the server clock's offset learned at
  /// login, the last id sent and the count of stanzas sent. Never null.
  [[nodiscard]] const std::shared_ptr<UnifiedSession>& unified_session() const noexcept { return unified_session_; }
  /// Set while the account announces itself available (send_presence).
  [[nodiscard]] std::atomic<bool>& presence_available() noexcept { return presence_available_; }

  // [SECTION] presence subscriptions (presence_subscriptions.cpp)

  /// The contacts whose presence the client subscribed to, for the
  /// re-subscription after a reconnect. Lives as long as the client.
  [[nodiscard]] PresenceSubscriptions& presence_subscriptions() const noexcept { return *presence_subscriptions_; }

  // [SECTION] waiters of sent stanzas (client_lifecycle.cpp)

  /// Registers the participant-hash check of a sent message under its id,
  /// replacing any entry there (a replaced streaming waiter lowers the
  /// streaming count). The check runs on the message's <ack>; it is
  /// dropped by the second waiter sweep if no <ack> comes.
  void register_send_waiter(std::string message_id, std::move_only_function<void(NodePtr)> check);
  /// Removes and drops whatever waits under `message_id`.
  void remove_ack_waiter(std::string_view message_id);

  // [SECTION] connection state (client_state.cpp)
  //
  // Flags and counters are atomics that any task reads and writes directly
  // (load/store/exchange/compare_exchange); each says who writes it.

  /// The connection generation: raised by each login and each teardown,
  /// so work made for one connection sees that it is gone when it changes.
  [[nodiscard]] std::uint64_t connection_generation() const noexcept { return generation_->load(); }
  /// The counter itself, shared with tasks that outlive the client.
  [[nodiscard]] std::shared_ptr<std::atomic<std::uint64_t>> generation_cell() const noexcept {
    return generation_;
  }
  /// Raises the generation by one; returns the new value.
  std::uint64_t advance_generation() noexcept { return generation_->fetch_add(1) + 1; }

  /// Set while the client itself ends or recycles the connection, so the
  /// failures that follow are expected and logged quietly; the run loop
  /// then reconnects at once.
  [[nodiscard]] bool expected_disconnect() const noexcept { return expected_disconnect_.load(); }
  void set_expected_disconnect(bool value) noexcept { expected_disconnect_.store(value); }
  /// Set once the server accepted the login on the current connection.
  [[nodiscard]] bool is_logged_in() const noexcept { return is_logged_in_.load(); }
  void set_logged_in(bool value) noexcept { is_logged_in_.store(value); }
  /// Set while the session is paused (pause() / resume()).
  [[nodiscard]] bool is_paused() const noexcept { return is_paused_.load(); }
  /// Whether the run loop connects again after a connection ends; cleared
  /// when the device is logged out or the session replaced.
  [[nodiscard]] bool auto_reconnect() const noexcept { return auto_reconnect_->load(); }
  void set_auto_reconnect(bool value) noexcept { auto_reconnect_->store(value); }
  /// The flag itself, shared with tasks that outlive the client.
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> auto_reconnect_cell() const noexcept { return auto_reconnect_; }

  /// ClientEvent::Connected was published for the current connection
  /// (cleared by connect and the teardown).
  [[nodiscard]] std::atomic<bool>& connected_event_sent() noexcept { return connected_event_sent_; }
  /// The offline sync of the current connection has completed.
  [[nodiscard]] std::atomic<bool>& offline_sync_done() noexcept { return offline_sync_done_; }
  /// A pause refused or dropped a connection and the run loop has not
  /// reacted yet (the run loop takes it).
  [[nodiscard]] std::atomic<bool>& pause_pending() noexcept { return pause_pending_; }
  /// The live connection is being dropped by a pause.
  [[nodiscard]] std::atomic<bool>& pause_dropped_connection() noexcept { return pause_dropped_connection_; }
  /// The last connection ended with a rate-limit stream error (cleared by
  /// the next successful login).
  [[nodiscard]] std::atomic<bool>& rate_limited() noexcept { return rate_limited_; }
  /// The back-off attempt counter, at most kMaxReconnectAttempts; the
  /// rate-limit stream error adds 5 (add_reconnect_attempts).
  [[nodiscard]] std::atomic<std::uint32_t>& reconnect_attempts() noexcept { return reconnect_attempts_; }
  /// Adds `count` to reconnect_attempts, saturating at kMaxReconnectAttempts.
  void add_reconnect_attempts(std::uint32_t count) noexcept;
  /// The mark (monotonic nanoseconds plus one, saturating) of the last
  /// successful login; 0 = none. The run loop takes it.
  [[nodiscard]] std::atomic<std::uint64_t>& connected_at() noexcept { return connected_at_; }
  /// The connection generation at the last successful login; all ones
  /// from connect until the login on the new connection.
  [[nodiscard]] std::atomic<std::uint64_t>& logged_in_generation() noexcept { return logged_in_generation_; }
  /// Raised by every pause; connect compares it to see a pause that came
  /// and went during its attempt.
  [[nodiscard]] std::atomic<std::uint64_t>& pause_count() noexcept { return pause_count_; }
  /// Failed resumptions of the Noise session (the handshake raises and
  /// resets it).
  [[nodiscard]] std::atomic<std::uint32_t>& resume_failures() noexcept { return *resume_failures_; }
  [[nodiscard]] std::shared_ptr<std::atomic<std::uint32_t>> resume_failures_cell() const noexcept {
    return resume_failures_;
  }

  /// The shared connection counters; the activity record is the current
  /// connection's.
  [[nodiscard]] ConnectionStats& connection_stats() noexcept { return *stats_; }
  [[nodiscard]] std::shared_ptr<ConnectionStats> connection_stats_handle() const noexcept { return stats_; }
  /// The current connection's activity record (connection_stats().activity).
  [[nodiscard]] ConnectionActivity& activity() noexcept { return stats_->activity; }
  /// The paced resumption of offline delivery.
  [[nodiscard]] ResumeState& resume_state() noexcept { return *resume_state_; }
  [[nodiscard]] std::shared_ptr<ResumeState> resume_state_handle() const noexcept { return resume_state_; }
  /// The offline backlog's announced and processed counts.
  [[nodiscard]] OfflineSync& offline_sync() noexcept { return *offline_sync_; }
  [[nodiscard]] std::shared_ptr<OfflineSync> offline_sync_handle() const noexcept { return offline_sync_; }

  /// Set by the client's shutdown (and its own disconnect); every task of
  /// the client that waits on it wakes at once. Stays set.
  [[nodiscard]] ferrule::ferrobase::runtime::Event& shutdown_signal() noexcept { return *shutdown_; }
  /// The shutdown signal, shared (for tasks that hold it beside the client).
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> shutdown_signal_handle() const noexcept {
    return shutdown_;
  }
  /// The running, paused, connected or logged-in state changed.
  [[nodiscard]] NotifyEvent& state_changed() noexcept { return state_changed_; }
  /// The pause state changed (pause() / resume()).
  [[nodiscard]] NotifyEvent& pause_changed() noexcept { return pause_changed_; }
  /// ClientEvent::Connected was published.
  [[nodiscard]] NotifyEvent& connected_changed() noexcept { return connected_changed_; }
  /// A new connection was installed; the socket waiters listen on it.
  [[nodiscard]] NotifyEvent& socket_ready() noexcept { return socket_ready_; }

  // [SECTION] installed connection (client_state.cpp)

  /// Held by connect while it installs a connection (and by whoever must
  /// not interleave with an install).
  [[nodiscard]] ferrule::ferrobase::support::AsyncMutex& install_lock() noexcept { return install_lock_; }
  /// Held while one connection's drain and resume state is reset for the
  /// next (connect) or retired (teardown).
  [[nodiscard]] ferrule::ferrobase::support::AsyncMutex& drain_transition_lock() noexcept {
    return drain_transition_lock_;
  }
  /// The installed connection's transport (null when none).
  [[nodiscard]] std::shared_ptr<Transport> transport() const;
  /// Takes the installed connection's event receiver out (the message
  /// loop reads it); none when there is none or it was taken.
  [[nodiscard]] std::optional<EventReceiver> take_transport_events();
  /// The installed connection's Noise socket (null when none).
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> noise_socket() const;
  /// Takes out the frame decoder holding the bytes received after the
  /// handshake's last frame (the message loop continues with it); none when
  /// there is none or it was taken.
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::noise::framing::FrameDecoder> take_frame_decoder();
  /// Puts transport, events, socket and the handshake's leftover decoder
  /// (may be null) in their slots, replacing what was there, and makes the
  /// socket the client's writer (with a closer of the transport). Does not
  /// set is_connected.
  void install_connection(std::shared_ptr<Transport> transport, EventReceiver events,
                          std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> socket,
                          std::shared_ptr<ferrule::ferrobase::noise::framing::FrameDecoder> decoder = nullptr);
  /// Empties the three slots and the writer; the transport that was there.
  std::shared_ptr<Transport> take_connection();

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
  [[nodiscard]] const std::shared_ptr<TransportFactory>& transport_factory() const noexcept {
    return transport_factory_;
  }
  [[nodiscard]] const std::shared_ptr<ferrule::http_clients::http_client::HttpClient>& http_client()
      const noexcept {
    return http_client_;
  }
  [[nodiscard]] const std::optional<std::array<std::uint32_t, 3>>& version_override() const noexcept {
    return version_override_;
  }
  [[nodiscard]] const std::string& web_origin() const noexcept { return web_origin_; }
  /// Seconds sent messages are kept; 0 = keep.
  [[nodiscard]] std::uint64_t sent_message_retention() const noexcept { return sent_message_retention_; }
  [[nodiscard]] bool ab_props_fetch_enabled() const noexcept { return ab_props_fetch_enabled_; }
  [[nodiscard]] ferrule::ferrobase::history_sync::MsgSecretPolicy msg_secret_policy() const noexcept {
    return msg_secret_policy_;
  }
  /// When the periodic store tasks last started (kept across connections).
  [[nodiscard]] UpkeepSchedule& upkeep_schedule() noexcept { return upkeep_schedule_; }
  [[nodiscard]] const UpkeepHooks& upkeep_hooks() const noexcept { return upkeep_hooks_; }

  /// The server's clock minus ours, in milliseconds, as last learned from
  /// the login or pairing answer or a keepalive round trip (0 until then).
  /// It is the unified session's offset: there is one per client.
  [[nodiscard]] std::int64_t server_time_offset_ms() const noexcept { return unified_session_->server_time_offset_ms(); }
  void set_server_time_offset_ms(std::int64_t offset) noexcept { unified_session_->set_server_time_offset_ms(offset); }

  /// A connection is up (tests and tools that bring their own writer): its
  /// writer becomes the client's, with a fresh stop signal for the tasks of
  /// this connection; `closer`, when given, closes its transport when the
  /// client drops the connection. The activity record starts at now (as if
  /// data had just arrived); is_connected is set.
  void attach_connection(std::shared_ptr<FrameSink> sink, TransportCloser closer = {});
  /// The connection has ended (teardown): its stop signal is set, its
  /// writer dropped, and every response waiter dropped (waiting requests
  /// end at once).
  void connection_ended();
  /// The client-initiated disconnect without its waits: the client stops
  /// running (requests fail at once), the background-send scope closes,
  /// the connection's tasks are cancelled, its transport is closed in the
  /// background and its state torn down. Use disconnect_gracefully() where
  /// the caller can wait.
  void disconnect();
  /// Sets the current connection's stop signal, waking every task and
  /// request that waits on this connection, then wakes state_changed.
  void cancel_connection_tasks();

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
  /// send_info_query for an answer read by `handler` where the frame reader
  /// hands it over (the decoder after the <iq> header, or the whole node):
  /// waits until the handler has been called, at most the query's time
  /// limit and no longer than the connection lasts. The handler delivers
  /// its own result; the error here says why it was never called (the
  /// handler is then dropped uncalled). The registration is removed on
  /// every way out.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, IqError>> send_streamed_info_query(
      InfoQuery query, StreamedIqCallback handler);

  // [SECTION] login and ib handlers (client_login.cpp)

  /// The services that the post-login and <ib> tasks call on the client's
  /// other subsystems; null until installed (the handlers then use the
  /// defaults, which answer "not available").
  [[nodiscard]] std::shared_ptr<lifecycle::LifecycleServices> lifecycle_services() const;
  /// Installs the services; false (nothing changed) when some are installed.
  bool install_lifecycle_services(std::shared_ptr<lifecycle::LifecycleServices> services);
  /// The users whose device lists wait for a sync (emptied by the
  /// connection teardown).
  [[nodiscard]] DeviceSyncQueue& device_sync_queue() noexcept { return *device_sync_queue_; }
  [[nodiscard]] std::shared_ptr<DeviceSyncQueue> device_sync_queue_handle() const noexcept {
    return device_sync_queue_;
  }
  /// Claims the login of the current connection with one atomic swap of
  /// is_logged_in: true when it was clear (this caller logs in), false when
  /// the connection is already logged in.
  [[nodiscard]] bool claim_login() noexcept;

  // [SECTION] sender keys (client_sender_keys.cpp)

  /// Makes the Signal state durable now, after a change that must not be
  /// lost (an own sender key discarded): while the offline drain runs, its
  /// batch is committed together with the Signal state; otherwise the
  /// Signal cache is written to the store. A failure is logged at error
  /// level under ferrule::client::adapters as "Failed to flush signal cache
  /// ({label}): {error}"; nothing is retried here. Never fails.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> persist_signal_state_logged(std::string label);

  // [SECTION] connection-scoped state (client_connection_maps.cpp)

  /// The group-refresh registry of the send path's group device refresh
  /// (per-group gates and pending waiters); made on first use, one per client.
  [[nodiscard]] std::shared_ptr<registries::GroupRefreshRegistry> group_refresh_registry() const;
  /// Forgets the per-connection gates and releases every pending waiter of
  /// the group-refresh registry (connection teardown, right after the
  /// connection generation was increased; the client's own disconnect).
  void reset_connection_maps();

  // [SECTION] direct sends

  /// The direct-message route's services (send/direct/direct_services.h),
  /// kept without their type; null until installed.
  [[nodiscard]] std::shared_ptr<const void> direct_send_slot() const { return direct_send_slot_.get(); }
  /// Installs `value` unless something is installed; what is installed then.
  std::shared_ptr<const void> install_direct_send_slot(std::shared_ptr<const void> value) {
    return direct_send_slot_.install(std::move(value));
  }

  // [SECTION] Signal-address locks (client_signal_address_locks.cpp)

  /// The one table of per-address Signal locks (keyed by the Signal address
  /// text) that the send, receive, retry and migration paths share: the
  /// caches' session lock table, or, for a client built without caches, a
  /// table of its own made on first use. Copies share the same locks.
  [[nodiscard]] ferrule::cache::PortableCache<std::string, std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>>
  signal_address_locks() const;

  // [SECTION] built parts (client_built_parts.cpp)

  /// The client's caches, installed once by the client builder; null for a
  /// client made without it.
  [[nodiscard]] std::shared_ptr<ferrule::cache::ClientCaches> caches() const;
  /// Installs the caches; false (nothing changed) when some are installed.
  bool install_caches(std::shared_ptr<ferrule::cache::ClientCaches> caches);
  /// The hook that keeps received messages durable until processed; null
  /// when none is installed.
  [[nodiscard]] std::shared_ptr<builder::InboundDurabilityHook> inbound_durability_hook() const;
  /// Installs the hook; false (nothing changed) when one is installed,
  /// unless the installed one is replaceable (the receive pipeline's
  /// stand-in).
  bool install_inbound_durability_hook(std::shared_ptr<builder::InboundDurabilityHook> hook);
  /// The period of the device record's background saver; none when the
  /// client has none (the record is then written by explicit flushes).
  [[nodiscard]] std::optional<Duration> background_saver_period() const;
  /// The background saver's handle: an event fired when it has ended;
  /// null when the client has none.
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> background_saver_ended() const;
  /// Keeps the handle of the background saver started with `period`;
  /// false (the handle is dropped, the saver runs on) when one is kept.
  bool install_background_saver(Duration period, std::shared_ptr<ferrule::ferrobase::runtime::Event> ended);
  /// Call lock stripe `index` (below 16), all 16 made together on first use
  /// (accessors/call_lock.h chooses the stripe of a call).
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> call_lock_stripe(std::size_t index);

  // [SECTION] pairing slots (client_pairing_slots.cpp)

  /// The pair-code attempt state with its lock, shared by the code
  /// request, the phone's hello, the write-off and pair-success; null
  /// until installed (the bot installs one before it starts the client).
  [[nodiscard]] std::shared_ptr<ferrule::pair_code::PairCodeSlot> pair_code_slot() const;
  /// Installs the slot; false (nothing changed) when one is installed.
  bool install_pair_code_slot(std::shared_ptr<ferrule::pair_code::PairCodeSlot> slot);
  /// Where the running QR rotation's control is kept, so that pair-success
  /// and a written-off code can stop it; null until installed.
  [[nodiscard]] std::shared_ptr<ferrule::pair::QrRotationSlot> qr_rotation_slot() const;
  /// Installs the slot; false (nothing changed) when one is installed.
  bool install_qr_rotation_slot(std::shared_ptr<ferrule::pair::QrRotationSlot> slot);

  // [SECTION] answers and acknowledgements (client_response_delivery.cpp, client_transport_ack.cpp,
  // client_teardown.cpp, client_registries.cpp)

  /// The answering side's hooks into other parts of the client; set before
  /// the client runs.
  void set_answer_hooks(AnswerHooks hooks);
  /// What the teardown resets in other parts; set before the client runs.
  void set_teardown_steps(TeardownSteps steps);

  /// An incoming <iq>, whatever its type: the waiter registered under its
  /// id takes it (Node: the node; Streaming: the whole node; a phash waiter
  /// is dropped with "IQ id collided with a pending phash waiter; dropping
  /// the phash check"). False when it has no id or nobody waits for it.
  bool deliver_iq_response(NodePtr node);
  /// An incoming <ack>: the LID refresh it may ask for, its nack warning,
  /// the AckReceived event, then its waiter by kind (Node: the node;
  /// Streaming: dropped with a warning; Phash and GenerationPhash: the
  /// participant-hash check). True when a waiter was registered under its id.
  bool deliver_ack(NodePtr node);
  /// Logs a nack, publishes AckReceived (when anyone listens), and removes
  /// and returns the waiter under the ack's id.
  std::optional<ResponseWaiter> take_ack_waiter(const Node& ack);
  /// Compares the ack's "phash" with the sent one and, when they differ
  /// (and, for `stored_generation`, the connection is still the one the
  /// message was sent on), starts an abortable repair: one per (chat,
  /// generation, ack id), a newer one aborting the older.
  void check_ack_phash(const Node& ack, PhashCheckData data, std::optional<std::uint64_t> stored_generation);
  /// refresh_lid="true" with a "from": starts the LID refresh of that JID.
  void request_lid_refresh(const Node& node);
  /// Feeds the group-call identity an answer carries to the call-identity
  /// tracker (when it tracks anything).
  void note_call_identity(const Node& node);
  /// A message was just sent to `chat`: drops the waiter under its id and
  /// starts the send pipeline's group-repair watch, once per (chat,
  /// connection generation, id).
  void start_group_repair_watch(ferrule::ferrobase::binary::Jid chat, std::string message_id);

  /// The abortable participant-hash repairs; never null.
  [[nodiscard]] const std::shared_ptr<registries::PhashRepairs>& phash_repairs() const noexcept {
    return phash_repairs_;
  }
  /// The call identities seen, behind call_identity_mutex().
  [[nodiscard]] std::mutex& call_identity_mutex() noexcept { return call_identity_mutex_; }
  [[nodiscard]] registries::CallIdentityTracker& call_identity_tracker() noexcept { return call_identity_tracker_; }
  /// The calls in progress.
  [[nodiscard]] registries::CallTable& call_table() noexcept { return call_table_; }

  /// Acks are sent inline (send_ack_now) instead of by the ack sender.
  [[nodiscard]] bool direct_acks() const noexcept { return direct_acks_.load(); }
  void set_direct_acks(bool value) noexcept { direct_acks_.store(value); }
  /// The encoded <ack> answering `stanza`, with the account's own
  /// phone-number JID from the device record (build_ack).
  [[nodiscard]] std::expected<SharedBytes, AckBuildError> build_ack_for(const Node& stanza,
                                                                        bool sender_participant) const;
  /// Acknowledges `stanza`: queued on the client's ack sender, or inline
  /// when direct_acks is set. Never fails; failures are logged.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> send_ack_for(NodePtr stanza);
  /// Sends the ack at once: success without sending while the client ends
  /// the connection itself, NotConnected without a connection; an ack that
  /// cannot be built is logged ("Failed to encode ack: {}") and skipped.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_ack_now(NodePtr stanza);

  /// Retires the current connection, established or still connecting, so
  /// that nothing of it outlives it: raises the generation, resets the
  /// per-connection state, clears the login and connection flags, closes
  /// the transport (bounded), waits until no received message is still
  /// being processed (every message-processing permit, bounded), settles
  /// the inbound drain (committed with its Signal state, or dropped with
  /// it; bounded), drops the Signal cache's idle sessions, resets the
  /// offline-delivery records and ends every response waiter. Never fails.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> teardown_connection();
  /// Writes the Signal cache's unsaved state: through the teardown steps'
  /// writer when one is set, else to the client's store; the failure's text
  /// otherwise. (client_teardown.cpp)
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, std::string>> write_signal_state();
  /// How long the teardown waits for the messages still being processed
  /// and for the drain's settlement, together.
  static constexpr Duration kDrainSettleLimit = std::chrono::seconds(5);

  // [SECTION] inbound commit (client_teardown.cpp)

  /// Makes `drain` the inbound drain that the teardown settles and the
  /// offline-sync end commits (TeardownSteps::drain), keeping the other
  /// teardown steps.
  void set_inbound_drain(std::shared_ptr<InboundDrain> drain);
  /// The installed inbound drain; null when none.
  [[nodiscard]] std::shared_ptr<InboundDrain> inbound_drain() const;
  /// The drain's commit before a disconnect the client makes itself
  /// (InboundDrain::commit_on_teardown within `limit`); nothing without a
  /// drain. Used when no DisconnectSteps::commit_on_teardown is given.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> commit_inbound_drain(Duration limit);

  // [SECTION] pairing

  /// The paired marker: bit 0 is set once a pairing completed on this
  /// client, bits 1 to 63 hold the connection generation it was made for
  /// (raised past the generation of that moment), so the next login knows
  /// it follows a fresh pairing. Changed only by compare-and-swap.
  [[nodiscard]] std::atomic<std::uint64_t>& paired_marker() noexcept { return paired_marker_; }

  // [SECTION] stanza intake (client_message_loop.cpp, client_frame_dispatch.cpp,
  // client_process_node.cpp)

  /// The receiving half of the installed connection, run once per
  /// connection by its driver: takes the event receiver and the Noise
  /// socket out of their slots, cuts the received bytes into frames,
  /// decrypts and decodes each (decode_frame) and processes its stanza on
  /// the loop (handle_on_loop) or in a task of its own. Each such task holds
  /// a message-processing permit, and the loop waits for a free permit
  /// before it reads on, so at most 64 stanzas are in flight. Ends with
  /// ExpectedDisconnect when the connection's stop signal is set or the
  /// client ends the connection itself, RecycledStream when the server
  /// closed normally (no close code, 1000, 1001, or the stream ended), or
  /// a MessageLoopError.
  [[nodiscard]] ferrule::ferrobase::support::Task<MessageLoopOutcome> run_message_loop();
  /// One received frame (still encrypted) as its stanza; none when it
  /// cannot be decrypted ("Failed to decrypt frame: {}", error), inflated
  /// or decoded ("Failed to decompress frame: {}", "Failed to unmarshal
  /// node: {}", "Failed to decode frame: {}", warn), and none for an
  /// <iq type="result"> handed to its streaming waiter. While a streaming
  /// waiter exists and nothing needs every stanza whole (no observer, no
  /// raw-stanza listener), the frame is read header first: a result for a
  /// streaming waiter goes to it as the decoder standing after the <iq>
  /// header, without building the node. Never throws.
  [[nodiscard]] std::optional<Node> decode_frame(ferrule::ferrobase::socket::NoiseSocket& socket,
                                                 SharedBytes frame);
  /// Whether the message loop processes `node` itself, in arrival order
  /// (node_io::handle_on_loop with the client's listeners and ack mode).
  [[nodiscard]] bool handle_on_loop(const Node& node) const;
  /// Processes one received stanza: offline-delivery counting, the
  /// redacted debug line, raw-stanza event, observers, IQ answers to their
  /// waiters, interceptors, routing by tag (acks to their waiters, the rest
  /// through stanza_router(); an unknown stanza gets a 488 nack when it is
  /// addressable) and the transport acknowledgement it needs.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> process_node(Node node);

  /// The table of stanza handlers by tag (filled while the client is
  /// assembled, read by process_node).
  [[nodiscard]] ferrule::handlers::router::StanzaRouter& stanza_router() noexcept { return *stanza_router_; }

  /// Sees every routed stanza first; true takes it (it is then only
  /// acknowledged, see process_node).
  using StanzaInterceptor = std::function<bool(const Node&)>;
  void add_stanza_interceptor(StanzaInterceptor interceptor);
  /// Offers `node` to the interceptors in order; true when one took it
  /// ("Stanza <{}> taken by an interceptor", debug). Interceptors run
  /// without the client's lock.
  [[nodiscard]] bool run_interceptors(const Node& node) const;
  /// Tags whose intercepted stanzas get no acknowledgement.
  void set_interceptor_ack_exempt_tags(std::vector<std::string> tags);

  /// Gets a shared copy of every received stanza (after the ack fast path).
  using StanzaObserver = std::function<void(const NodePtr&)>;
  void add_stanza_observer(StanzaObserver observer);
  /// Offers `node` to every observer, without the client's lock.
  void notify_stanza_observers(const NodePtr& node) const;
  /// Non-zero: every received stanza is also published as RawStanza.
  void set_raw_stanza_listeners(std::uint64_t value) noexcept { raw_stanza_listeners_.store(value); }
  [[nodiscard]] std::uint64_t raw_stanza_listeners() const noexcept { return raw_stanza_listeners_.load(); }

  /// Told about every offline stanza while an offline delivery is counted,
  /// with the number still expected (the offline resume's pacing).
  using OfflineStanzaHook = std::function<void(const std::shared_ptr<Client>&, std::uint64_t remaining)>;
  void set_offline_stanza_hook(OfflineStanzaHook hook);

  /// The message-processing permits (64): received stanzas being processed
  /// hold one; a drain or the teardown waits for all of them
  /// (MessagePermits::acquire_all).
  [[nodiscard]] permits::MessagePermits& message_permits();
  /// One permit of the current pool (MessagePermits::acquire).
  [[nodiscard]] ferrule::ferrobase::support::Task<permits::Permit> acquire_message_permit();

  // [SECTION] accessors and stanza waiters (accessors/client_accessors.cpp)

  /// The own phone-number JID from the device record's snapshot; none
  /// before pairing (or without a device record).
  [[nodiscard]] std::optional<ferrule::ferrobase::binary::Jid> own_pn() const;
  /// The own LID from the snapshot; none while the account has none.
  [[nodiscard]] std::optional<ferrule::ferrobase::binary::Jid> own_lid() const;
  /// The own push name from the snapshot; empty when unknown.
  [[nodiscard]] std::string own_push_name() const;
  /// The own JID to use toward `peer`, bare: the LID first for a LID peer,
  /// the phone-number JID first otherwise, the other as fallback; none
  /// when neither is known.
  [[nodiscard]] std::optional<ferrule::ferrobase::binary::Jid> own_jid_for(
      const ferrule::ferrobase::binary::Jid& peer) const;
  // [SECTION] signal store (client_own_jid.cpp)
  /// Whether `jid` is one of the account's own devices: the same user,
  /// server and integrator as the own phone-number JID or the own LID (and
  /// the same agent on servers other than the user, LID and hosted ones);
  /// the device number is never compared. Without a device record, or
  /// before the own JIDs are known, nothing is own.
  [[nodiscard]] bool is_own_jid(const ferrule::ferrobase::binary::Jid& jid) const;
  /// The installed connection's Noise socket, or NotConnected.
  [[nodiscard]] std::expected<std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket>, ClientError>
  socket_or_not_connected() const;

  /// Waits for the next received stanza that matches `filter` (offered by
  /// dispatch_node_waiters).
  [[nodiscard]] accessors::NodeWaiter wait_for_node(accessors::NodeFilter filter);
  /// Offers a received stanza to the waiters of wait_for_node; the number
  /// that took it. Takes no lock when nobody waits.
  std::size_t dispatch_node_waiters(const NodePtr& node);
  /// Waits for the next stanza sent (prepare_outgoing_node) that matches
  /// `filter`.
  [[nodiscard]] accessors::NodeWaiter observe_outgoing(accessors::NodeFilter filter);
  /// The last step before a stanza is written: its redacted text form at
  /// debug ("Client/Send"), the outgoing observers, then the encoding. A
  /// node that cannot be encoded is logged ("Failed to marshal node: {}",
  /// error) and fails; the observers have seen it by then.
  [[nodiscard]] std::expected<SharedBytes, ClientError> prepare_outgoing_node(const Node& node);
  /// Drops every outgoing observer (their waits end without a node).
  void drop_pending_waiters();
  /// The observer each new connection's socket is given: FrameSent events
  /// while a subscriber wants them. Made once; null without an event bus.
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::socket::SentFrameObserver> sent_frame_observer();

  // [SECTION] app-state processor (app_state/client_app_state_processor.cpp)

  /// The client's app-state processor, built on the first call from the
  /// store's app-state part and the runtime (logged once at debug, target
  /// "ferrule::client::app_state"); every caller, concurrent first callers
  /// included, gets the same one.
  [[nodiscard]] std::shared_ptr<app_state::AppStateProcessor> app_state_processor();

  // [SECTION] coalesced Signal flush (client_signal_flush.cpp)

  /// The host of the coalesced Signal flush (signal_flush.h); null until
  /// the client's builder installs one.
  [[nodiscard]] std::shared_ptr<ferrule::signal_flush::FlushHost> signal_flush_host() const;
  /// Installs the host; false (nothing changed) when one is installed.
  bool install_signal_flush_host(std::shared_ptr<ferrule::signal_flush::FlushHost> host);
  /// Asks for a coalesced flush of the Signal cache for the current
  /// connection generation. Never waits; nothing happens without a host.
  void schedule_signal_flush();

  // [SECTION] message secrets

  /// The buffer of message secrets not yet stored; null until the client
  /// builder installs one. Its close() belongs in the disconnect steps
  /// (flush_message_secrets), so that what it holds is written at exit.
  [[nodiscard]] std::shared_ptr<ferrule::msg_secret_buffer::MsgSecretBuffer> msg_secret_buffer() const {
    return msg_secret_buffer_.get();
  }
  /// Installs the buffer; false (nothing changed) when one is installed.
  bool install_msg_secret_buffer(std::shared_ptr<ferrule::msg_secret_buffer::MsgSecretBuffer> buffer) {
    return msg_secret_buffer_.install_first(std::move(buffer));
  }

  // [SECTION] history sync

  /// The queue that runs history-sync tasks (history_sync/history_sync_queue.h);
  /// null until one is installed. Its close() belongs in the teardown of the
  /// client, so that waiting senders are released.
  [[nodiscard]] std::shared_ptr<ferrule::history_sync::HistorySyncQueue> history_sync_queue() const {
    return history_sync_queue_.get();
  }
  /// Installs the queue; false (nothing changed) when one is installed.
  bool install_history_sync_queue(std::shared_ptr<ferrule::history_sync::HistorySyncQueue> queue) {
    return history_sync_queue_.install_first(std::move(queue));
  }

  // [SECTION] message dispatch and receipts

  /// The dispatch and delivery-receipt state (message/dispatch/dispatch_message.h);
  /// null until installed.
  [[nodiscard]] std::shared_ptr<ferrule::message::dispatch::MessageDispatcher> message_dispatcher() const {
    return message_dispatcher_.get();
  }
  /// Installs `dispatcher` unless one is installed; the one installed then.
  std::shared_ptr<ferrule::message::dispatch::MessageDispatcher> install_message_dispatcher(
      std::shared_ptr<ferrule::message::dispatch::MessageDispatcher> dispatcher) {
    return message_dispatcher_.install(std::move(dispatcher));
  }
  /// The entry of received retry receipts (receipts/retry_receipt_entry.h);
  /// null until installed.
  [[nodiscard]] std::shared_ptr<ferrule::receipts::RetryReceiptEntry> retry_receipt_entry() const {
    return retry_receipt_entry_.get();
  }
  /// Installs `entry` unless one is installed; the one installed then.
  std::shared_ptr<ferrule::receipts::RetryReceiptEntry> install_retry_receipt_entry(
      std::shared_ptr<ferrule::receipts::RetryReceiptEntry> entry) {
    return retry_receipt_entry_.install(std::move(entry));
  }

  // [SECTION] chat states
  /// The listeners of received chat states (send/chatstate); null until
  /// installed.
  [[nodiscard]] std::shared_ptr<ferrule::send::chatstate::ChatStateListeners> chat_state_listeners() const {
    return chat_state_listeners_.get();
  }
  /// Installs `listeners` unless some are installed; the ones installed then.
  std::shared_ptr<ferrule::send::chatstate::ChatStateListeners> install_chat_state_listeners(
      std::shared_ptr<ferrule::send::chatstate::ChatStateListeners> listeners) {
    return chat_state_listeners_.install(std::move(listeners));
  }

  // [SECTION] plaintext handling and own-account messages

  /// The own-account message state (message/special/own_account_state.h):
  /// app-state keys, outstanding key requests, the key-share services;
  /// null until installed.
  [[nodiscard]] std::shared_ptr<ferrule::message::special::OwnAccountState> own_account_state() const {
    return own_account_state_.get();
  }
  /// Installs `state` unless one is installed; the one installed then.
  std::shared_ptr<ferrule::message::special::OwnAccountState> install_own_account_state(
      std::shared_ptr<ferrule::message::special::OwnAccountState> state) {
    return own_account_state_.install(std::move(state));
  }
  /// The plaintext handling's services (message/receive/plaintext/plaintext_services.h):
  /// the resend memory, the raw-plaintext observer, counters; null until installed.
  [[nodiscard]] std::shared_ptr<ferrule::message::receive::plaintext::PlaintextServices> plaintext_services() const {
    return plaintext_services_.get();
  }
  /// Installs `services` unless some are installed; those installed then.
  std::shared_ptr<ferrule::message::receive::plaintext::PlaintextServices> install_plaintext_services(
      std::shared_ptr<ferrule::message::receive::plaintext::PlaintextServices> services) {
    return plaintext_services_.install(std::move(services));
  }

  // [SECTION] receive decryption

  /// The receive decryption's services of this client
  /// (message/receive/decrypt/decrypt_hooks.h), kept without their type;
  /// null until installed.
  [[nodiscard]] std::shared_ptr<const void> receive_decrypt_slot() const {
    return receive_decrypt_slot_.get();
  }
  /// Installs `value` unless something is installed; what is installed then.
  std::shared_ptr<const void> install_receive_decrypt_slot(std::shared_ptr<const void> value) {
    return receive_decrypt_slot_.install(std::move(value));
  }

  // [SECTION] receive wiring

  /// The receive side as install_receive_pipeline assembled it
  /// (client/receive_wiring/receive_wiring.h); null until installed. It
  /// keeps alive what the installed parts hold only weakly.
  [[nodiscard]] std::shared_ptr<const receive_wiring::ReceiveWiring> receive_wiring() const {
    return receive_wiring_.get();
  }
  /// Installs `wiring` unless one is installed; the one installed then.
  std::shared_ptr<const receive_wiring::ReceiveWiring> install_receive_wiring(
      std::shared_ptr<const receive_wiring::ReceiveWiring> wiring) {
    return receive_wiring_.install(std::move(wiring));
  }

  // [SECTION] send pipeline (client_send_message.cpp)

  /// A new message id for `unix_seconds`: "3EB0" and 18 upper-case hex
  /// digits of a digest over the time, the own phone-number user (when
  /// known) and 16 random bytes.
  [[nodiscard]] std::string generate_message_id_at(std::uint64_t unix_seconds) const;
  /// generate_message_id_at for now (the client clock; 0 before 1970).
  [[nodiscard]] std::string generate_message_id() const;

  /// Sends `message` to the chat `to`: send::send_message_with_options
  /// with the default options. Internal "the send pipeline is not
  /// installed" before install_send_pipeline (client/send_wiring) ran.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<ferrule::send::SendReceipt, ferrule::request::SendError>>
  send_message(ferrule::ferrobase::binary::Jid to, std::shared_ptr<const ferrule::ferroschema::Message> message);
  /// The same with the caller's options.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<ferrule::send::SendReceipt, ferrule::request::SendError>>
  send_message_with_options(ferrule::ferrobase::binary::Jid to,
                            std::shared_ptr<const ferrule::ferroschema::Message> message,
                            ferrule::send::SendOptions options);
  /// The send entry's services (send/entry/entry_services.h), kept without
  /// their type; null until installed.
  [[nodiscard]] std::shared_ptr<const void> send_entry_slot() const { return send_entry_slot_.get(); }
  /// Installs `value` unless something is installed; what is installed then.
  std::shared_ptr<const void> install_send_entry_slot(std::shared_ptr<const void> value) {
    return send_entry_slot_.install(std::move(value));
  }
  /// The public send operation (client/send_operation.h); null until installed.
  [[nodiscard]] std::shared_ptr<PublicSendOperation> public_send() const { return public_send_.get(); }
  /// Installs `operation` unless one is installed; the one installed then.
  std::shared_ptr<PublicSendOperation> install_public_send(std::shared_ptr<PublicSendOperation> operation) {
    return public_send_.install(std::move(operation));
  }

  // [SECTION] peer data operations

  /// The peer data operations' state and services of this client
  /// (pdo/pdo_services.h), kept without their type; null until installed.
  [[nodiscard]] std::shared_ptr<const void> pdo_slot() const { return pdo_slot_.get(); }
  /// Installs `value` unless something is installed; what is installed then.
  std::shared_ptr<const void> install_pdo_slot(std::shared_ptr<const void> value) {
    return pdo_slot_.install(std::move(value));
  }

  // [SECTION] group sends (client_group_send.cpp)

  /// The group and status sends' services of this client
  /// (send/group/group_services.h), kept without their type; null until
  /// installed.
  [[nodiscard]] std::shared_ptr<const void> group_send_slot() const { return group_send_slot_.get(); }
  /// Installs `value` when nothing is installed; false otherwise.
  bool install_group_send_slot(std::shared_ptr<const void> value) {
    return group_send_slot_.install_first(std::move(value));
  }
  /// A copy of the answering side's hooks as set now (set_answer_hooks).
  [[nodiscard]] AnswerHooks answer_hooks() const;

 private:
  explicit Client(ClientOptions options);

  /// Takes the current transport's closer out (under the client's lock).
  [[nodiscard]] TransportCloser take_closer();

  /// Registers `waiter`, writes and waits for `wait_answer` (the waiter's
  /// hand-over); the hand-over itself is read by the caller.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, IqError>> exchange(
      std::string id, ResponseWaiter waiter, SendStep send, Hold hold,
      std::move_only_function<ferrule::ferrobase::support::Task<ferrule::ferrobase::support::WaitOutcome>()>
          wait_answer);
  /// Runs `request` until it ends, the connection ends (first: true) or
  /// the time limit passes; the request's result when it ended.
  [[nodiscard]] ferrule::ferrobase::support::Task<
      std::pair<bool, std::optional<std::expected<void, IqError>>>>
  race_connection(Duration timeout, ferrule::ferrobase::support::Task<std::expected<void, IqError>> request);

  std::shared_ptr<AsyncRuntime> runtime_;
  std::string id_prefix_;
  std::atomic<std::uint64_t> next_id_{0};
  std::shared_ptr<WaiterTable> waiters_;

  std::shared_ptr<ferrule::flush_scope::FlushScope> flush_scope_;
  DisconnectSteps disconnect_steps_;

  // [SECTION] connection state
  std::atomic<bool> is_running_{false};
  std::atomic<bool> is_connecting_{false};
  std::atomic<bool> is_connected_{false};
  std::atomic<bool> is_logged_in_{false};
  std::atomic<bool> is_paused_{false};
  std::atomic<bool> expected_disconnect_{false};
  std::atomic<bool> connected_event_sent_{false};
  std::atomic<bool> offline_sync_done_{false};
  std::atomic<bool> pause_pending_{false};
  std::atomic<bool> pause_dropped_connection_{false};
  std::atomic<bool> rate_limited_{false};
  std::shared_ptr<std::atomic<bool>> auto_reconnect_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<std::uint32_t> reconnect_attempts_{0};
  std::atomic<std::uint64_t> connected_at_{0};
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> logged_in_generation_{~std::uint64_t{0}};
  std::atomic<std::uint64_t> pause_count_{0};
  std::shared_ptr<std::atomic<std::uint32_t>> resume_failures_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<ConnectionStats> stats_ = std::make_shared<ConnectionStats>();
  std::shared_ptr<ResumeState> resume_state_ = std::make_shared<ResumeState>();
  std::shared_ptr<OfflineSync> offline_sync_ = std::make_shared<OfflineSync>();
  std::shared_ptr<ferrule::ferrobase::runtime::Event> shutdown_;
  NotifyEvent state_changed_;
  NotifyEvent pause_changed_;
  NotifyEvent connected_changed_;
  NotifyEvent socket_ready_;
  ferrule::ferrobase::support::AsyncMutex install_lock_;
  ferrule::ferrobase::support::AsyncMutex drain_transition_lock_;
  mutable std::mutex stream_error_lock_;
  std::optional<StreamErrorRecord> last_stream_error_;
  mutable std::mutex version_lock_;
  std::optional<ferrule::version::VersionResolution> version_resolution_;

  std::shared_ptr<ferrule::events::EventBus> events_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> signal_cache_;
  std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> ab_props_;
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock_;
  std::shared_ptr<TransportFactory> transport_factory_;
  std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http_client_;
  std::optional<std::array<std::uint32_t, 3>> version_override_;
  std::string web_origin_;
  std::shared_ptr<const ferrule::ferrobase::noise::TrustAnchor> trust_anchor_;
  HandshakeRunner handshake_runner_;
  KeepaliveStarter start_keepalive_;
  std::uint64_t sent_message_retention_ = 0;
  bool ab_props_fetch_enabled_ = true;
  ferrule::ferrobase::history_sync::MsgSecretPolicy msg_secret_policy_;
  UpkeepHooks upkeep_hooks_;
  UpkeepSchedule upkeep_schedule_;

  /// The client's lock: the connection's stop signal, writer and slots;
  /// held only for a copy or a swap.
  mutable std::mutex lock_;
  std::shared_ptr<CancelToken> connection_stop_signal_;
  std::shared_ptr<FrameSink> sink_;
  TransportCloser closer_;
  std::shared_ptr<Transport> transport_;
  std::optional<EventReceiver> transport_events_;
  std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> noise_socket_;
  std::shared_ptr<ferrule::ferrobase::noise::framing::FrameDecoder> frame_decoder_;
  /// Whether the installed connection has been handed to a driver.
  std::atomic<bool> connection_driven_{true};

  // [SECTION] connect, driver and run loop helpers (client_connect.cpp,
  // client_driver.cpp, client_run.cpp)
  /// Under drain_transition_lock: reports an interrupted offline resume,
  /// drops the previous connection's buffered receipts and uncommitted
  /// drain entries (with the Signal state they advanced) and resets the
  /// resume state.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> reset_drain_for_new_connection();
  /// Asks `transport` to disconnect, waiting at most kTransportCloseLimit.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> abandon_transport(std::shared_ptr<Transport> transport);
  /// Drops the Signal cache's unsaved state, unless a sending-index
  /// reservation is among it: then it is written (write_signal_state) so
  /// that no counter or iteration is ever used twice. `occasion` ("connect",
  /// "Teardown") starts its log lines. (client_teardown.cpp)
  [[nodiscard]] ferrule::ferrobase::support::Task<void> drop_unsaved_signal_state(std::string_view occasion);
  /// How a driven connection ended: its close reason (none when the end
  /// was expected) and the stream-error record noted on it.
  struct DrivenConnection {
    std::optional<CloseReason> close_reason;
    std::optional<StreamErrorRecord> stream_error;
  };
  [[nodiscard]] ferrule::ferrobase::support::Task<DrivenConnection> drive_connection();
  /// The connect gate: refuses when shut down or paused, else connects.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ConnectError>> gated_connect();
  /// Waits while paused and running (listener registered before the read).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> wait_while_paused();

  // [SECTION] login and ib handlers
  mutable std::mutex lifecycle_services_lock_;
  std::shared_ptr<lifecycle::LifecycleServices> lifecycle_services_;
  std::shared_ptr<DeviceSyncQueue> device_sync_queue_ = std::make_shared<DeviceSyncQueue>();

  // [SECTION] connection-scoped state
  mutable std::once_flag group_refresh_once_;
  mutable std::shared_ptr<registries::GroupRefreshRegistry> group_refresh_;

  // [SECTION] direct sends
  InstallOnce<const void> direct_send_slot_;
  // [SECTION] Signal-address locks
  mutable std::mutex signal_address_locks_mutex_;
  mutable std::shared_ptr<void> own_signal_address_locks_;

  // [SECTION] built parts
  mutable std::mutex built_parts_lock_;
  std::shared_ptr<ferrule::cache::ClientCaches> caches_;
  std::shared_ptr<builder::InboundDurabilityHook> inbound_durability_hook_;
  std::optional<Duration> background_saver_period_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> background_saver_ended_;
  std::array<std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>, 16> call_lock_stripes_;

  // [SECTION] pairing slots
  mutable std::mutex pairing_slots_lock_;
  std::shared_ptr<ferrule::pair_code::PairCodeSlot> pair_code_slot_;
  std::shared_ptr<ferrule::pair::QrRotationSlot> qr_rotation_slot_;

  // [SECTION] answers and acknowledgements
  mutable std::mutex answer_hooks_lock_;
  AnswerHooks answer_hooks_;
  TeardownSteps teardown_steps_;
  std::shared_ptr<registries::PhashRepairs> phash_repairs_ =
      std::make_shared<registries::PhashRepairs>(runtime_->executor());
  std::mutex call_identity_mutex_;
  registries::CallIdentityTracker call_identity_tracker_;
  registries::CallTable call_table_;
  std::atomic<bool> direct_acks_{false};
  /// Held by a teardown from before the drain's settlement until its
  /// late-entry check: two teardowns never settle at the same time.
  ferrule::ferrobase::support::AsyncMutex teardown_lock_;
  /// The ack sender, made on the first queued ack (client_transport_ack.cpp).
  std::mutex ack_sender_lock_;
  std::shared_ptr<transport_ack::AckSender> ack_sender_;

  // [SECTION] pairing
  std::atomic<std::uint64_t> paired_marker_{0};

  // [SECTION] lifecycle
  /// The disconnect step's drain commit, bounded by `limit` (warned when
  /// it does not finish); skipped without one.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> commit_drain_within(Duration limit);
  /// Takes the installed transport (and its closer) out and closes it,
  /// bounded by kTransportCloseLimit; nothing when none is installed.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> close_current_transport();

  // [SECTION] offline sync
  NotifyEvent offline_sync_done_event_{runtime_->executor()};
  /// The drain tail's commit (InboundDrain::finish_drain with the sync's
  /// generation, ending the drain): durable (true) or not; true when there
  /// is no drain.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> finish_drain(std::uint64_t generation);

  // [SECTION] presence subscriptions
  std::shared_ptr<PresenceSubscriptions> presence_subscriptions_ = std::make_shared<PresenceSubscriptions>();

  // [SECTION] presence
  std::shared_ptr<UnifiedSession> unified_session_ = std::make_shared<UnifiedSession>();
  std::atomic<bool> presence_available_{false};

  // [SECTION] stanza intake
  std::shared_ptr<ferrule::handlers::router::StanzaRouter> stanza_router_ =
      std::make_shared<ferrule::handlers::router::StanzaRouter>();
  /// Guards the lists and the hook below; held only to copy or swap one.
  mutable std::mutex intake_lock_;
  std::shared_ptr<const std::vector<StanzaInterceptor>> stanza_interceptors_;
  std::shared_ptr<const std::vector<std::string>> interceptor_ack_exempt_tags_;
  std::shared_ptr<const std::vector<StanzaObserver>> stanza_observers_;
  std::shared_ptr<const OfflineStanzaHook> offline_stanza_hook_;
  std::atomic<std::uint64_t> stanza_observer_count_{0};
  std::atomic<std::uint64_t> raw_stanza_listeners_{0};
  /// decode_frame's path while a streaming waiter exists: `payload` is the
  /// decrypted frame, flags byte first.
  [[nodiscard]] std::optional<Node> decode_streamed(SharedBytes payload);
  std::once_flag message_permits_once_;
  std::unique_ptr<permits::MessagePermits> message_permits_;

  // [SECTION] accessors and stanza waiters
  accessors::NodeWaiterList incoming_waiters_;
  accessors::NodeWaiterList outgoing_observers_;
  std::once_flag sent_frame_observer_once_;
  std::shared_ptr<ferrule::ferrobase::socket::SentFrameObserver> sent_frame_observer_;

  // [SECTION] app-state processor
  app_state::AppStateProcessorSlot app_state_processor_slot_;

  // [SECTION] coalesced Signal flush
  mutable std::mutex signal_flush_host_mutex_;
  std::shared_ptr<ferrule::signal_flush::FlushHost> signal_flush_host_;
  // [SECTION] message secrets
  InstallOnce<ferrule::msg_secret_buffer::MsgSecretBuffer> msg_secret_buffer_;
  InstallOnce<ferrule::history_sync::HistorySyncQueue> history_sync_queue_;
  InstallOnce<ferrule::message::dispatch::MessageDispatcher> message_dispatcher_;
  InstallOnce<ferrule::receipts::RetryReceiptEntry> retry_receipt_entry_;
  // [SECTION] chat states
  InstallOnce<ferrule::send::chatstate::ChatStateListeners> chat_state_listeners_;
  InstallOnce<ferrule::message::special::OwnAccountState> own_account_state_;
  InstallOnce<ferrule::message::receive::plaintext::PlaintextServices> plaintext_services_;
  InstallOnce<const void> receive_decrypt_slot_;
  InstallOnce<const receive_wiring::ReceiveWiring> receive_wiring_;
  // [SECTION] send pipeline
  InstallOnce<const void> send_entry_slot_;
  InstallOnce<PublicSendOperation> public_send_;
  // [SECTION] peer data operations
  InstallOnce<const void> pdo_slot_;
  // [SECTION] group sends
  InstallOnce<const void> group_send_slot_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CLIENT_H
