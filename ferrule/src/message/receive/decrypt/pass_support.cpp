#include "ferrule/src/message/receive/decrypt/pass_support.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::message::receive::decrypt {

std::shared_ptr<spdlog::logger> receive_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::message::receive");
  return logger;
}

std::string shown(const Jid& jid) { return ferrule::handlers::redacted_jid(jid); }

void publish_decrypt_failure(const ClientPtr& client, const DecryptHooks& hooks, std::string_view enc_type,
                             const InfoPtr& info, std::uint64_t position, DecryptFailureReason reason) {
  if (!hooks.diagnostic_events) return;
  const auto& bus = client->events();
  if (!bus || !bus->wants(ferrule::events::kDecryptFailureBit)) return;
  bus->dispatch(ferrule::events::DecryptFailure{.detail = std::nullopt,
                                                .enc_type = std::string(enc_type),
                                                .info = info,
                                                .enc_position = position,
                                                .reason = static_cast<std::uint8_t>(reason)});
}

void log_loud(bool loud, const std::string& text) {
  if (loud) {
    receive_log()->warn("{}", text);
  } else {
    receive_log()->debug("{}", text);
  }
}

plaintext::DecryptedChild make_child(std::vector<std::uint8_t> plaintext, const EncNodeEntry& entry,
                                     const InfoPtr& info) {
  plaintext::DecryptedChild child;
  child.plaintext = std::move(plaintext);
  child.enc_type = std::string(classify::to_text(entry.enc_type));
  child.info = info;
  child.position = entry.position;
  child.state = entry.state;
  child.session_type = entry.session_type;
  child.enc_version = entry.version;
  return child;
}

}  // namespace ferrule::message::receive::decrypt
