// client_env.h - the message-secret services of one protocol client.
//
//   auto env = make_secret_env(client, mapping, {.retention = retention, .resolver = resolver});
//   commit_batch.persist_batch_secrets = msg_secret::make_persist_batch_secrets(env);
//
// The environment holds the client and the mapping weakly: it may be kept
// by the client's own parts without keeping the client alive. Once the
// client is gone the own JIDs read as unknown.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_CLIENT_ENV_CLIENT_ENV_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_CLIENT_ENV_CLIENT_ENV_H

#include <chrono>
#include <memory>

#include "ferrule/src/message/msg_secret/secret_env.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::lid_pn {
class LidPnMapping;
}  // namespace ferrule::client::lid_pn

namespace ferrule::message::msg_secret::client_env {

/// What the application sets beyond the client's own options.
struct SecretEnvOptions {
  MsgSecretRetention retention;
  std::shared_ptr<OriginalMessageResolver> resolver;
  std::chrono::milliseconds resolver_timeout{5000};
};

/// The environment of `client`: its policy, message-secret buffer (when
/// installed), store, runtime, clock and own JIDs; `mapping` (may be null)
/// answers the other address form of a user.
[[nodiscard]] std::shared_ptr<const SecretEnv> make_secret_env(const std::shared_ptr<ferrule::client::Client>& client,
                                                               std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping,
                                                               SecretEnvOptions options = {});

}  // namespace ferrule::message::msg_secret::client_env

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_CLIENT_ENV_CLIENT_ENV_H
