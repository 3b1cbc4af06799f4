// sync_and_ensure.h - the session step of the sends that address devices
// directly (peer data requests to the own phone, app-state key requests,
// call offers): wait for the end of the current connection's offline
// delivery, move phone-number targets to their LID where the LID is known,
// then make sure every target has a Signal session.
//
//   auto lids = [mapping](std::string phone) { return mapping->lid_for_phone(std::move(phone)); };
//   ORVO_CO_TRY_VOID(co_await sync_and_ensure_sessions(establisher, lids, devices));
#ifndef FERRULE_SRC_CLIENT_SESSIONS_SYNC_AND_ENSURE_H
#define FERRULE_SRC_CLIENT_SESSIONS_SYNC_AND_ENSURE_H

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/src/client/sessions/session_establisher.h"

namespace ferrule::client::sessions {

/// The LID user of a phone-number user, from the cache only; none when
/// unknown.
using LidForPhone = std::function<Task<std::optional<std::string>>(std::string phone)>;

/// One address per target, in order: a target on the user server whose
/// user has a known LID becomes that LID on the LID server with the same
/// device (agent and integrator 0); every other target stays as it is.
/// Duplicates are kept.
[[nodiscard]] Task<std::vector<Jid>> session_addresses(std::vector<Jid> targets, LidForPhone lid_for_phone);

/// An empty list succeeds at once. Otherwise waits for the offline sync
/// (Client::wait_for_offline_sync, which always ends), then ensures the
/// sessions of session_addresses(targets); ensure_sessions' error is
/// passed on unchanged. The LIDs are looked up after the wait, so that the
/// pairs learned from the offline backlog count.
[[nodiscard]] Task<std::expected<void, SessionError>> sync_and_ensure_sessions(SessionEstablisher& sessions,
                                                                             LidForPhone lid_for_phone,
                                                                             std::vector<Jid> targets);

}  // namespace ferrule::client::sessions

#endif  // FERRULE_SRC_CLIENT_SESSIONS_SYNC_AND_ENSURE_H
