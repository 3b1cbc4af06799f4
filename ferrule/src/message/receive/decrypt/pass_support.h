// pass_support.h - what the three decryption passes share: their logger,
// the redacted form of people in log lines, the DecryptFailure event and
// the level rule of quiet failures.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_PASS_SUPPORT_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_PASS_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"

namespace spdlog {
class logger;
}  // namespace spdlog

namespace ferrule::message::receive::decrypt {

using classify::DecryptFailureReason;
using classify::EncNodeEntry;
using classify::EncType;

/// The logger of the receive decryption ("ferrule::message::receive").
[[nodiscard]] std::shared_ptr<spdlog::logger> receive_log();

/// A person or device as log lines show it.
[[nodiscard]] std::string shown(const Jid& jid);

/// Publishes DecryptFailure for one child when the hooks allow diagnostic
/// events and somebody subscribed to them.
void publish_decrypt_failure(const ClientPtr& client, const DecryptHooks& hooks, std::string_view enc_type,
                             const InfoPtr& info, std::uint64_t position, DecryptFailureReason reason);

/// Logs `text` at warn when `loud`, else at debug.
void log_loud(bool loud, const std::string& text);

/// A plaintext child ready for the plaintext handling.
[[nodiscard]] plaintext::DecryptedChild make_child(std::vector<std::uint8_t> plaintext, const EncNodeEntry& entry,
                                                   const InfoPtr& info);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_PASS_SUPPORT_H
