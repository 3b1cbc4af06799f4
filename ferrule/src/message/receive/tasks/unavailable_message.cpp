#include "ferrule/src/message/receive/tasks/unavailable_message.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/pdo/pdo_services.h"

namespace ferrule::message::receive::tasks {

namespace {

constexpr std::string_view kReceiveTarget = "ferrule::message::receive";

}  // namespace

Task<bool> placeholder_resend_unavailable(ClientPtr client, InfoPtr info) {
  const auto log = ferrule::ferrobase::support::logger_for(kReceiveTarget);
  const auto now = client->clock()->system_now();
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - info->timestamp);
  if (age > kPlaceholderResendAgeLimit) {
    log->debug("PDO request skipped for message {} (age {}s exceeds {}s limit)", info->id, age.count(),
               kPlaceholderResendAgeLimit.count());
    co_return true;
  }
  log->warn("Failed to send PDO request for message {} from {}: {}", info->id,
            ferrule::ferrobase::binary::LogJid(info->source.sender).to_string(),
            "peer data operations are not available in this client");
  co_return false;
}

Task<void> run_unavailable_message_task(ClientPtr client, InfoPtr info, StanzaPtr stanza, bool unrecoverable,
                                        bool status_broadcast, ferrule::flush_scope::FlushShare guard,
                                        UnavailableServices services) {
  bool handled = true;
  if (!unrecoverable) {
    // [SECTION] peer data operations: the client's installed request when
    // the caller names none.
    if (!services.request_placeholder_resend) {
      if (const auto pdo = ferrule::pdo::PdoState::installed(*client)) {
        services.request_placeholder_resend = pdo->services().request_placeholder_resend;
      }
    }
    auto requesting = services.request_placeholder_resend ? services.request_placeholder_resend(client, info)
                                                          : placeholder_resend_unavailable(client, info);
    handled = co_await std::move(requesting);
  }
  if (handled && !status_broadcast) {
    if (services.send_transport_ack) {
      auto acking = services.send_transport_ack(client, stanza);
      co_await std::move(acking);
    } else {
      auto acking = client->send_transport_ack(stanza);
      co_await std::move(acking);
    }
  }
  client.reset();
  info.reset();
  stanza.reset();
  guard.release();
}

bool spawn_unavailable_message_task(const ClientPtr& client, InfoPtr info, StanzaPtr stanza, bool unrecoverable,
                                    bool status_broadcast, UnavailableServices services) {
  auto share = client->flush_scope()->track();
  if (!share) return false;
  client->runtime()->spawn(run_unavailable_message_task(client, std::move(info), std::move(stanza), unrecoverable,
                                                        status_broadcast, std::move(*share), std::move(services)),
                           "unavailable message");
  return true;
}

}  // namespace ferrule::message::receive::tasks
