#include "ferrule/src/message/msg_secret/batch_secrets.h"

#include <utility>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/inbound_entry.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"

namespace ferrule::message::msg_secret {

namespace {

using ferrule::ferrobase::store_backend::MessageSecretEntry;

}  // namespace

Task<std::expected<void, std::string>> persist_batch_secrets(std::shared_ptr<const SecretEnv> env,
                                                             std::span<const BatchMessageView> messages) {
  std::vector<SecretEntry> entries;
  for (const BatchMessageView& view : messages) {
    if (view.message == nullptr) continue;
    std::vector<SecretEntry> more = incoming_entries(*env, *view.message, view.info);
    for (SecretEntry& entry : more) entries.push_back(std::move(entry));
  }
  if (env->buffer) {
    const auto buffer = env->buffer;
    auto persist = buffer->persist_now(std::move(entries));
    auto persisted = co_await std::move(persist);
    co_return persisted;
  }
  if (entries.empty()) co_return std::expected<void, std::string>{};
  if (!env->store) co_return std::unexpected(std::string("no message-secret store to write the batch's secrets"));
  std::vector<MessageSecretEntry> rows;
  rows.reserve(entries.size());
  for (SecretEntry& entry : entries) {
    MessageSecretEntry row;
    row.chat = entry.chat ? *entry.chat : std::string();
    row.sender = entry.sender ? *entry.sender : std::string();
    row.msg_id = entry.msg_id;
    row.secret = entry.secret;
    row.expires_at = entry.expires_at;
    row.message_ts = entry.message_ts;
    rows.push_back(std::move(row));
    ferrule::ferrobase::libsignal::core::secure_wipe(entry.secret.data(), entry.secret.size());
  }
  const auto store = env->store;
  const auto written = co_await store->put_msg_secrets(std::move(rows));
  if (!written) co_return std::unexpected("failed to persist messageSecrets: " + written.error().message());
  co_return std::expected<void, std::string>{};
}

Task<std::expected<void, std::string>> persist_inbound_batch_secrets(std::shared_ptr<const SecretEnv> env,
                                                                     ferrule::message::InboundBatch batch) {
  std::vector<BatchMessageView> views;
  if (batch.entries) {
    views.reserve(batch.entries->size());
    for (const ferrule::message::InboundEntry& entry : *batch.entries) {
      if (!entry.message || !entry.info) continue;
      views.push_back(BatchMessageView{entry.message.get(), secret_info_of(*entry.info)});
    }
  }
  // `batch` keeps the messages alive while the views are read.
  auto persist = persist_batch_secrets(std::move(env), views);
  auto persisted = co_await std::move(persist);
  co_return persisted;
}

std::function<Task<std::expected<void, std::string>>(const ferrule::message::InboundBatch&)>
make_persist_batch_secrets(std::shared_ptr<const SecretEnv> env) {
  return [env = std::move(env)](const ferrule::message::InboundBatch& batch) {
    return persist_inbound_batch_secrets(env, batch);
  };
}

}  // namespace ferrule::message::msg_secret
