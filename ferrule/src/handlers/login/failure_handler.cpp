#include "ferrule/src/handlers/login/failure_handler.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/node_io/redacted_stanza.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/login/failure_stanza.h"

namespace ferrule::handlers::login {
namespace {

using ferrule::client::Client;
using ferrule::client::NodePtr;
using ferrule::client::StreamErrorRecord;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;
using Kind = ConnectFailureReason::Kind;

constexpr std::string_view kTarget = "ferrule::client::node_io";

void publish(const Client& client, ferrule::events::ClientEvent event) {
  if (const auto& bus = client.events()) bus->dispatch(std::move(event));
}

/// Whether the run loop may reconnect after this reason (with back-off).
bool is_transient(Kind kind) { return kind == Kind::InternalServerError || kind == Kind::ServiceUnavailable; }

bool is_logout(Kind kind) { return kind == Kind::LoggedOut || kind == Kind::AccountLocked || kind == Kind::UnknownLogout; }

}  // namespace

Task<bool> handle_failure(std::shared_ptr<Client> client, NodePtr stanza) {
  client->set_expected_disconnect(true);
  const auto failure = parse_failure(*stanza);
  client->set_last_stream_error({.kind = failure.reason_index(), .code = failure.reason_code()});
  const auto kind = failure.reason.kind();
  if (is_transient(kind)) {
    client->set_expected_disconnect(false);
  } else {
    client->set_auto_reconnect(false);
  }
  client->cancel_connection_tasks();

  const auto log = logger_for(kTarget);
  if (is_logout(kind)) {
    log->warn("Got {} connect failure, logging out: {}", failure.reason.debug(), ferrule::client::node_io::redacted_stanza(*stanza));
    const auto message = logout_message(failure);
    publish(*client, ferrule::events::LoggedOut{
                         .on_connect = true,
                         .reason_code = failure.reason.code(),
                         .message_header = message ? message->header : std::nullopt,
                         .message_subtext = message ? message->subtext : std::nullopt,
                         .stanza = stanza,
                     });
    co_return true;
  }
  if (kind == Kind::ClientOutdated) {
    log->error("Client is outdated and was rejected by server.");
    publish(*client, ferrule::events::ClientOutdated{stanza});
    co_return true;
  }
  if (kind == Kind::TempBanned && failure.code && failure.expire && *failure.expire < kBanExpireLimitSeconds) {
    log->warn("Temporary ban connect failure: {}", ferrule::client::node_io::redacted_stanza(*stanza));
    publish(*client, ferrule::events::TemporaryBan{
                         .ban_reason = ban_reason_index(*failure.code),
                         .code = *failure.code,
                         .expire_seconds = static_cast<std::int64_t>(*failure.expire),
                         .stanza = stanza,
                     });
    co_return true;
  }
  log->warn("Unknown connect failure: {}", ferrule::client::node_io::redacted_stanza(*stanza));
  publish(*client, ferrule::events::ConnectFailure{failure.reason.code(), failure.message, stanza});
  co_return true;
}

}  // namespace ferrule::handlers::login
