#include "ferrule/src/handlers/stream_error/stream_error_handler.h"

#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/node_io/redacted_stanza.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/connect_failure_reason.h"
#include "ferrule/src/handlers/stream_error/stream_error_rule.h"

namespace ferrule::handlers::stream_error {
namespace {

using ferrule::client::Client;
using ferrule::client::NodePtr;
using ferrule::client::StreamErrorRecord;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kTarget = "ferrule::client::node_io";

void publish(const Client& client, ferrule::events::ClientEvent event) {
  if (const auto& bus = client.events()) bus->dispatch(std::move(event));
}

void publish_logged_out(const Client& client, const NodePtr& stanza) {
  publish(client, ferrule::events::LoggedOut{
                      .on_connect = false,
                      .reason_code = ConnectFailureReason::from_code(401).code(),
                      .message_header = std::nullopt,
                      .message_subtext = std::nullopt,
                      .stanza = stanza,
                  });
}

void publish_stream_error(const Client& client, std::string code, const NodePtr& stanza) {
  publish(client, ferrule::events::StreamError{std::move(code), stanza});
}

/// The client will not reconnect: the account is logged out or replaced.
void end_session(Client& client) {
  client.set_expected_disconnect(true);
  client.set_auto_reconnect(false);
}

Task<void> disconnect_transport(std::shared_ptr<ferrule::ferrobase::transport::Transport> transport) {
  co_await transport->disconnect();
}

/// Closes `transport`, giving up after kTransportDisconnectLimit: a peer
/// that never completes the close must not keep the task (and the
/// transport) alive for ever.
Task<void> bounded_disconnect(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                              std::shared_ptr<ferrule::ferrobase::transport::Transport> transport) {
  const bool closed =
      co_await ferrule::ferrobase::runtime::with_timeout(runtime, kTransportDisconnectLimit, disconnect_transport(transport));
  if (!closed) {
    logger_for(kTarget)->warn("Transport close after a stream error did not finish in {}s; abandoning the socket",
                              kTransportDisconnectLimit.count());
  }
}

}  // namespace

void shut_down_connection(const std::shared_ptr<Client>& client) {
  client->set_logged_in(false);
  if (auto transport = client->transport()) {
    client->runtime()->spawn(bounded_disconnect(client->runtime(), std::move(transport)), "stream error disconnect");
  }
  logger_for(kTarget)->info("Notifying connection shutdown from stream error handler");
  client->cancel_connection_tasks();
}

Task<bool> handle_stream_error(std::shared_ptr<Client> client, NodePtr stanza) {
  const auto log = logger_for(kTarget);
  const auto found = classify_stream_error(*stanza);
  switch (found.rule) {
    case StreamErrorRule::Conflict:
      client->set_last_stream_error({.kind = StreamErrorRecord::kSessionReplaced, .code = 0});
      log->info("Got stream error indicating client was removed or replaced (conflict={}). Logging out.",
                found.conflict_type);
      end_session(*client);
      if (found.conflict_type == "replaced") {
        publish(*client, ferrule::events::StreamReplaced{});
      } else {
        publish_logged_out(*client, stanza);
      }
      shut_down_connection(client);
      break;
    case StreamErrorRule::ServerClosing:
      log->info("Got 515 stream error, server is closing stream (expected after pairing). Will auto-reconnect.");
      client->set_expected_disconnect(true);
      shut_down_connection(client);
      break;
    case StreamErrorRule::DeviceRemoved:
    case StreamErrorRule::Unauthorized:
      client->set_last_stream_error({.kind = StreamErrorRecord::kStreamError, .code = found.status()});
      if (found.rule == StreamErrorRule::DeviceRemoved) {
        log->info("Got 516 stream error (device removed). Logging out.");
      } else {
        log->info("Got 401 stream error (unauthorized). Logging out.");
      }
      end_session(*client);
      publish_logged_out(*client, stanza);
      shut_down_connection(client);
      break;
    case StreamErrorRule::Replaced:
      client->set_last_stream_error({.kind = StreamErrorRecord::kStreamError, .code = found.status()});
      log->info("Got 409 stream error (conflict). Another session replaced this one.");
      end_session(*client);
      publish(*client, ferrule::events::StreamReplaced{});
      shut_down_connection(client);
      break;
    case StreamErrorRule::RateLimited:
      log->warn("Got 429 stream error (rate limited). Will auto-reconnect with extended backoff.");
      client->set_logged_in(false);
      client->add_reconnect_attempts(kRateLimitExtraAttempts);
      client->rate_limited().store(true);
      publish_stream_error(*client, found.code, stanza);
      break;
    case StreamErrorRule::Unavailable:
      log->info("Got 503 service unavailable, will auto-reconnect.");
      client->set_logged_in(false);
      break;
    case StreamErrorRule::NotWellFormed:
      log->warn("Stream error <xml-not-well-formed>: closing socket to recycle the stream");
      client->set_logged_in(false);
      publish_stream_error(*client, found.code, stanza);
      shut_down_connection(client);
      break;
    case StreamErrorRule::AckOwed:
      log->warn(
          "Stream error carrying <ack> (class={}, id={}): the server is still owed a transport ack for that stanza "
          "and recycles the stream until it arrives; reconnect follows on stream end",
          found.ack_class, found.ack_id);
      publish_stream_error(*client, found.code, stanza);
      break;
    case StreamErrorRule::Unknown:
      log->warn("Unknown stream error: {}", ferrule::client::node_io::redacted_stanza(*stanza));
      publish_stream_error(*client, found.code, stanza);
      break;
  }
  co_return true;
}

}  // namespace ferrule::handlers::stream_error
