// app_state_key_share.h - the answer to an own device's request for
// app-state sync keys: every requested key this client holds, and the ids
// of those it lacks (orphans), in one protocol message sent to the
// requesting device only.
//
//   spawn_app_state_key_share(client, requester, key_ids, barrier);   // returns at once
//
// The answer waits until the client is settled: the server's offline
// delivery of the connection has ended, the client is not committing in
// batches, and the commit that carried the request (its barrier, when one
// was passed) is durable. At most three attempts; a send that fails only
// because the connection is gone is tried again on a later connection, any
// other failure after 1 s and then 2 s. The answer is built once and every
// attempt sends it under the same message id. Log target
// ferrule::message::special.
#ifndef FERRULE_SRC_MESSAGE_SPECIAL_APP_STATE_KEY_SHARE_H
#define FERRULE_SRC_MESSAGE_SPECIAL_APP_STATE_KEY_SHARE_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/special/own_account_state.h"

namespace ferrule::ferrobase::store_backend {
class StoreBackend;
}  // namespace ferrule::ferrobase::store_backend
namespace ferrule::ferrobase::runtime {
class AsyncRuntime;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::message::special {

/// Attempts at most.
inline constexpr std::uint8_t kKeyShareAttempts = 3;
/// The first pause after a failure that is not transient; doubled each time.
inline constexpr std::chrono::seconds kKeyShareFirstDelay{1};
/// How long one attempt waits for the client to settle.
inline constexpr std::chrono::seconds kKeyShareSettleLimit{60};

/// The answer to `key_ids` from `store`: one key per present id, in order,
/// with its data when the store holds it and its stored fingerprint decodes
/// (otherwise an orphan: the id alone). A store failure is the error.
[[nodiscard]] Task<std::expected<ferrule::ferroschema::Message, GeneralError>> build_key_share_answer(
    std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store,
    std::vector<std::optional<KeyId>> key_ids);

/// Starts the answer as a task of its own on the client's runtime. Refused
/// (warned) when `requester` is not one of the account's own devices.
/// `barrier`: the commit that carried the request, or null.
void spawn_app_state_key_share(const ClientPtr& client, Jid requester, std::vector<std::optional<KeyId>> key_ids,
                               ferrule::message::commit_batch::CommitFlagPtr barrier);

/// The task body (spawn_app_state_key_share runs it).
[[nodiscard]] Task<void> run_app_state_key_share(std::weak_ptr<ferrule::client::Client> client,
                                                 std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                                                 Jid requester, std::vector<std::optional<KeyId>> key_ids,
                                                 std::string message_id,
                                                 ferrule::message::commit_batch::CommitFlagPtr barrier);

}  // namespace ferrule::message::special

#endif  // FERRULE_SRC_MESSAGE_SPECIAL_APP_STATE_KEY_SHARE_H
