// session_repair.h - the pairwise session with a device that asks for a
// message again, checked before the resend: a registration id that no
// longer matches, a peer that keeps answering with the base key it used at
// retry #2 (it never regenerated its session), and the policy that deletes
// the session so that the resend starts a fresh one.
//
//   co_await check_pairwise_session(client, state, target, message_id, count, receipt);
//
// Both stages run under the target's Signal-address lock, the one that the
// sends and the decryption take for that device. Nothing is returned:
// failures are logged (target ferrule::retry).
#ifndef FERRULE_SRC_RETRY_HANDLING_SESSION_REPAIR_H
#define FERRULE_SRC_RETRY_HANDLING_SESSION_REPAIR_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/retry/handling/retry_services.h"

namespace ferrule::retry::handling {

using ferrule::ferrobase::binary::Node;

/// Two recreations of one device's existing session on retries #2 and
/// later are at least this far apart.
inline constexpr std::chrono::seconds kRecreationInterval{3'600};

inline constexpr const char* kRegMismatchReason = "reg ID mismatch session deletion";
inline constexpr const char* kBaseKeyCollisionReason = "base key collision \u2014 forcing fresh session";
inline constexpr const char* kNoSessionReason = "we don't have a Signal session with them";
inline constexpr const char* kStaleSessionReason = "retry count > 1 and over an hour since last recreation";

/// The registration check and base-key check, then the recreation policy
/// (the first and the last only when the receipt carries no key bundle).
[[nodiscard]] Task<void> check_pairwise_session(ClientPtr client, std::shared_ptr<RetryState> state, Jid target,
                                                std::string message_id, std::uint8_t count,
                                                std::shared_ptr<const Node> receipt);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_SESSION_REPAIR_H
