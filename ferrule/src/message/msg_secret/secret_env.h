// secret_env.h - what the message-secret code uses of its client: the
// policy and retention, the buffer and the store, the own JIDs, the
// LID/phone-number mapping, the clock and an optional resolver of secrets
// the client never captured. The client fills one in; tests fill in fakes.
//
//   SecretEnv env{.policy = client.msg_secret_policy(), .buffer = buffer, .store = store,
//                 .runtime = runtime, .clock = clock,
//                 .own_pn = [&] { return client.own_pn(); }, ...};
//   co_await record_incoming(env, message, info);
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_SECRET_ENV_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_SECRET_ENV_H

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::store_backend {
class MessageSecretStore;
}  // namespace ferrule::ferrobase::store_backend
namespace ferrule::msg_secret_buffer {
class MsgSecretBuffer;
}  // namespace ferrule::msg_secret_buffer

namespace ferrule::message::msg_secret {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;
/// The client's one message-secret policy (Managed 0, BotOnly 1, Full 2,
/// Disabled 3). The send path's names for the same modes: Retain is
/// Managed and KeepForever is Full.
using MsgSecretPolicy = ferrule::ferrobase::history_sync::MsgSecretPolicy;
/// Retention per class, whole seconds: text 30 days, polls and events 90
/// days, bot 30 days by default.
using MsgSecretRetention = ferrule::ferrobase::history_sync::MsgSecretRetention;

/// A secret an application found for a message this client never captured,
/// with the message's time when it knows it.
struct ResolvedSecret {
  std::array<std::uint8_t, 32> secret{};
  std::optional<std::int64_t> message_ts;
};

/// Supplied by the application: finds the secret of a message the client
/// has no record of (its own archive, for example).
class OriginalMessageResolver {
 public:
  virtual ~OriginalMessageResolver() = default;
  /// The secret of (bare chat, bare sender, message id), or none.
  [[nodiscard]] virtual Task<std::optional<ResolvedSecret>> resolve(std::string chat, std::string sender,
                                                                    std::string msg_id) = 0;
};

/// The other address form of a user (LID for a phone-number JID and the
/// reverse), none when unknown; the error's text when the mapping failed.
using AlternateJidLookup = std::function<Task<std::expected<std::optional<Jid>, std::string>>(Jid)>;

/// Services of the message-secret code. Everything but the policy may be
/// left out: a missing buffer or store is skipped, a missing own JID is
/// "not known".
struct SecretEnv {
  MsgSecretPolicy policy = MsgSecretPolicy::Managed;
  MsgSecretRetention retention;
  std::shared_ptr<ferrule::msg_secret_buffer::MsgSecretBuffer> buffer;
  std::shared_ptr<ferrule::ferrobase::store_backend::MessageSecretStore> store;
  /// Runs the resolver's timer.
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime;
  /// The wall clock; the real one when null.
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock;
  std::function<std::optional<Jid>()> own_pn;
  std::function<std::optional<Jid>()> own_lid;
  AlternateJidLookup alternate_jid;
  std::shared_ptr<OriginalMessageResolver> resolver;
  std::chrono::milliseconds resolver_timeout{5000};
};

/// The current wall time of `env`, in milliseconds since the epoch.
[[nodiscard]] std::int64_t now_ms(const SecretEnv& env);
/// The own phone-number JID, bare; none when not known.
[[nodiscard]] std::optional<Jid> own_pn_of(const SecretEnv& env);
/// The own LID, bare; none when not known.
[[nodiscard]] std::optional<Jid> own_lid_of(const SecretEnv& env);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_SECRET_ENV_H
