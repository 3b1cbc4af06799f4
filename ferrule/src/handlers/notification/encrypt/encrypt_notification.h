// encrypt_notification.h - the handler of "encrypt" notifications: the
// server's stock of this device's one-time pre-keys runs low ("count"),
// the server asks for a check of the key digest ("digest"), or a contact's
// identity changed (an "identity" child, handed to the identity-change
// handler).
//
//   co_await encrypt::handle_encrypt_notification(client, stanza);
//
// Only the user server itself may ask for pre-keys or a digest check; the
// work runs in background tasks, so the handling ends at once. Nothing is
// answered to the server; failures are logged (target
// ferrule::handlers::notification::device).
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_ENCRYPT_ENCRYPT_NOTIFICATION_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_ENCRYPT_ENCRYPT_NOTIFICATION_H

#include <memory>
#include <string_view>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::notification::encrypt {

inline constexpr std::string_view kEncryptNotificationType = "encrypt";

/// Handles one "encrypt" notification; never fails.
///
/// With an "identity" child anywhere: the identity-change handling, and
/// nothing else. Otherwise, when "from" is exactly the user server's
/// address, by the first child: "count" (or "pq_count" followed by a
/// "count" child) marks the server as out of pre-keys at once and starts
/// prekey_low_upload_task; a lone "pq_count" is only logged; "digest"
/// starts digest_check_task; anything else is warned about.
[[nodiscard]] ferrule::ferrobase::support::Task<void> handle_encrypt_notification(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node);

/// The pre-key top-up: waits for the end of the offline delivery, ends
/// when the client is no longer logged in, then, holding the pre-key lock,
/// ends when another task has uploaded since ("Pre-key upload already
/// completed by another task, skipping") or uploads one batch. The check
/// and that upload are one step under the lock, so several low-stock
/// notifications in a row cause one upload. A failed first batch goes on
/// with the retried upload (which takes the lock per attempt).
[[nodiscard]] ferrule::ferrobase::support::Task<void> prekey_low_upload_task(
    std::shared_ptr<ferrule::client::Client> client);

/// The key digest check of the client's lifecycle services; a failure is
/// logged ("Digest key validation failed: {}").
[[nodiscard]] ferrule::ferrobase::support::Task<void> digest_check_task(std::shared_ptr<ferrule::client::Client> client);

}  // namespace ferrule::handlers::notification::encrypt

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_ENCRYPT_ENCRYPT_NOTIFICATION_H
