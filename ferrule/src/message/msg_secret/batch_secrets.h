// batch_secrets.h - the message secrets of an inbound batch, made durable
// together with the batch.
//
//   CommitBatch's persist_batch_secrets hook:
//     hook = make_persist_batch_secrets(env);
//     auto written = co_await hook(batch);   // after the rows, before "durable"
//
// A message is acknowledged once its batch is durable; a later edit, poll
// vote or encrypted reaction of that message can only be opened with its
// secret. So the secrets of the batch's messages (by the rules of
// record_secrets.h) and everything the buffer holds are written in one
// store call, and a failure fails the batch: it is not acknowledged, and
// the server delivers its messages again.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_BATCH_SECRETS_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_BATCH_SECRETS_H

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ferrule/src/message/msg_secret/record_secrets.h"

namespace ferrule::message {
struct InboundBatch;
}  // namespace ferrule::message

namespace ferrule::message::msg_secret {

/// One message of a batch as the secret code reads it.
struct BatchMessageView {
  const ferroschema::Message* message = nullptr;
  SecretMessageInfo info;
};

/// Writes the secrets of `messages` and the buffered ones durably; the
/// error's text when the write failed. Nothing to write is a success.
[[nodiscard]] Task<std::expected<void, std::string>> persist_batch_secrets(std::shared_ptr<const SecretEnv> env,
                                                                           std::span<const BatchMessageView> messages);
/// The same over an inbound batch (entries without a message or an info
/// are skipped).
[[nodiscard]] Task<std::expected<void, std::string>> persist_inbound_batch_secrets(
    std::shared_ptr<const SecretEnv> env, ferrule::message::InboundBatch batch);

/// The function for the commit batch's persist_batch_secrets hook.
[[nodiscard]] std::function<Task<std::expected<void, std::string>>(const ferrule::message::InboundBatch&)>
make_persist_batch_secrets(std::shared_ptr<const SecretEnv> env);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_BATCH_SECRETS_H
