// client.h - the protocol client of one account.
//
// What is here today: the ids of the client's stanzas, the table of
// response waiters, the current connection's cancel token, the seam
// through which a connection plugs in its writer and hands in what it
// reads, and the IQ request path:
//
//   auto client = Client::create({.runtime = runtime});
//   client->begin_run();
//   client->attach_connection(sink);                     // a connection is up
//   ... the connection's reader: client->deliver_response(node) for every <iq>/<ack>
//   auto answer = co_await client->send_iq(client->generate_request_id(), std::move(query));
//
// The client lives in a shared_ptr; its operations keep it alive while
// they run. All of it may be used from tasks on any executor; the waiter
// table and the client's lock are plain mutexes never held across a wait.
//
// [SECTION] ids  [SECTION] state and connection  [SECTION] sending  [SECTION] IQ requests
#ifndef FERRULE_SRC_CLIENT_CLIENT_H
#define FERRULE_SRC_CLIENT_CLIENT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/src/client/frame_sink.h"
#include "ferrule/src/client/response_waiters.h"
#include "ferrule/src/request/iq_error.h"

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
using SendStep = std::move_only_function<ferrule::ferrobase::support::Task<std::expected<void, ClientError>>()>;

/// Anything a request keeps alive until its write attempt has ended.
using Hold = std::shared_ptr<void>;

/// The answer of an IQ request, or why there is none.
using IqResult = std::expected<NodePtr, IqError>;

struct ClientOptions {
  /// Where the client's tasks, sleeps and blocking jobs run.
  std::shared_ptr<AsyncRuntime> runtime;
  /// The two numbers of the id prefix; drawn at random when absent.
  std::optional<std::array<std::uint8_t, 2>> id_prefix_bytes;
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
  /// Marks the client running (its run loop has started); false when it
  /// already was.
  bool begin_run() noexcept { return !running_.exchange(true); }
  [[nodiscard]] bool is_running() const noexcept { return running_.load(); }
  [[nodiscard]] bool is_connected() const noexcept { return connected_.load(); }

  /// A connection is up: its writer becomes the client's, with a fresh
  /// cancel token for the tasks of this connection.
  void attach_connection(std::shared_ptr<FrameSink> sink);
  /// The connection has ended (teardown): its token is cancelled, its
  /// writer dropped, and every response waiter dropped (waiting requests
  /// end at once).
  void connection_ended();
  /// The client-initiated disconnect: the client stops running (requests
  /// fail at once) and the connection is torn down.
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
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_frame(SharedBytes plaintext);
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

  /// The client's lock: the connection's token and writer.
  mutable std::mutex lock_;
  std::shared_ptr<CancelToken> connection_token_;
  std::shared_ptr<FrameSink> sink_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CLIENT_H
