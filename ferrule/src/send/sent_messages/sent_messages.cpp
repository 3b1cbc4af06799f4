#include "ferrule/src/send/sent_messages/sent_messages.h"

#include <span>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::send::sent_messages {

namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreBackend;
using ferrule::ferroschema::Message;

std::shared_ptr<spdlog::logger> log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

std::shared_ptr<StoreBackend> store_of(const ferrule::client::Client& client) {
  if (client.store()) return client.store();
  if (client.persistence()) return client.persistence()->backend();
  return nullptr;
}

Jid with_user_on(const Jid& jid, std::string_view user, JidServer server) {
  Jid out = jid;
  out.user = CompactText(user);
  out.server = server;
  return out;
}

/// The message decoded from `payload`, or the decoder's error text.
std::expected<std::unique_ptr<Message>, std::string> decode(const std::vector<std::uint8_t>& payload) {
  auto message = std::make_unique<Message>();
  const auto decoded = ferrule::ferroschema::decode_message(std::span(payload), *message);
  if (!decoded) return std::unexpected(decoded.error().message());
  return message;
}

Task<void> store_in_background(std::shared_ptr<StoreBackend> store, std::string chat, std::string message_id,
                               SentPayload payload) {
  auto pending_1 = store->store_sent_message(std::move(chat), std::move(message_id), Bytes(*payload));
  auto written = co_await std::move(pending_1);
  if (!written) log()->warn("Failed to store sent message to DB: {}", written.error().message());
}

Task<void> delete_after_cache_hit(std::shared_ptr<StoreBackend> store, std::string chat, std::string message_id) {
  // What the row held is not needed: the cached copy was taken already.
  auto pending_2 = store->take_sent_message(chat, message_id);
  auto taken = co_await std::move(pending_2);
  if (!taken) {
    log()->warn("Failed to clean up sent message {}:{}: {}", chat, message_id, taken.error().message());
  }
}

}  // namespace

Task<Jid> resolve_lid_jid(const ferrule::client::Client& client, Jid chat) {
  JidServer target;
  if (chat.server == JidServer::Pn) {
    target = JidServer::Lid;
  } else if (chat.server == JidServer::Hosted) {
    target = JidServer::HostedLid;
  } else {
    co_return chat;
  }
  const auto caches = client.caches();
  if (!caches || !caches->lid_pn) co_return chat;
  auto pending_3 = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, chat.user.view());
  const auto lid = co_await std::move(pending_3);
  if (!lid) co_return chat;
  co_return with_user_on(chat, lid->view(), target);
}

Task<std::optional<Jid>> cached_counterpart_jid(const ferrule::client::Client& client, Jid chat) {
  const auto caches = client.caches();
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  if (chat.server == JidServer::Lid) {
    auto pending_4 = ferrule::cache::lid_pn_cache::phone_for_lid(*caches->lid_pn, chat.user.view());
    const auto phone = co_await std::move(pending_4);
    if (!phone) co_return std::nullopt;
    co_return with_user_on(chat, *phone, JidServer::Pn);
  }
  if (chat.server == JidServer::Pn) {
    auto pending_5 = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, chat.user.view());
    const auto lid = co_await std::move(pending_5);
    if (!lid) co_return std::nullopt;
    co_return with_user_on(chat, lid->view(), JidServer::Lid);
  }
  co_return std::nullopt;
}

Task<SentMessageKey> sent_message_key(const ferrule::client::Client& client, Jid chat, std::string message_id) {
  auto pending_6 = resolve_lid_jid(client, std::move(chat));
  auto resolved = co_await std::move(pending_6);
  co_return SentMessageKey{std::move(message_id), std::move(resolved)};
}

bool cache_on(const ferrule::client::Client& client) {
  const auto caches = client.caches();
  if (!caches) return false;
  const auto& bound = caches->recent_sent_messages.options().max_capacity;
  return !bound || *bound != 0;
}

Task<void> store(std::shared_ptr<ferrule::client::Client> client, Jid chat, std::string message_id,
                 const Message& message, std::optional<SentPayload> encoded) {
  SentPayload payload;
  if (encoded && *encoded) {
    payload = std::move(*encoded);
  } else {
    const std::string bytes = ferrule::ferroschema::encode_message(message);
    payload = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  }
  auto pending_7 = sent_message_key(*client, std::move(chat), message_id);
  auto key = co_await std::move(pending_7);
  std::string chat_text = key.chat.to_string();
  auto store = store_of(*client);

  if (!cache_on(*client)) {
    if (!store) co_return;
    auto pending_8 = store->store_sent_message(std::move(chat_text), std::move(message_id), Bytes(*payload));
    auto written = co_await std::move(pending_8);
    if (!written) log()->warn("Failed to store sent message to DB: {}", written.error().message());
    co_return;
  }

  // A repeated key gets the new payload with fresh times.
  auto pending_9 = client->caches()->recent_sent_messages.insert(std::move(key), payload);
  co_await std::move(pending_9);
  if (store) {
    client->runtime()->spawn(store_in_background(std::move(store), std::move(chat_text), std::move(message_id),
                                                 std::move(payload)),
                             "store sent message");
  }
}

Task<std::unique_ptr<Message>> take_for_retry(std::shared_ptr<ferrule::client::Client> client, SentMessageKey key) {
  const std::string chat_text = key.chat.to_string();
  auto store = store_of(*client);

  if (cache_on(*client)) {
    // Under the cache's write lock: two takes of one key get the cached copy
    // at most once. An expired entry counts as absent.
    auto pending_10 = client->caches()->recent_sent_messages.take(key);
    auto cached = co_await std::move(pending_10);
    if (cached && *cached) {
      auto decoded = decode(**cached);
      if (decoded) {
        if (store) {
          client->runtime()->spawn(delete_after_cache_hit(store, chat_text, key.message_id),
                                   "clean up sent message");
        }
        co_return std::move(*decoded);
      }
      log()->warn("Failed to decode cached message for {}:{}, trying DB", chat_text, key.message_id);
    }
  }

  if (!store) co_return nullptr;
  auto pending_11 = store->take_sent_message(chat_text, key.message_id);
  auto taken = co_await std::move(pending_11);
  if (!taken) {
    log()->warn("Failed to read sent message from DB for {}:{}: {}", chat_text, key.message_id,
                taken.error().message());
    co_return nullptr;
  }
  if (!*taken) co_return nullptr;
  auto decoded = decode(**taken);
  if (!decoded) {
    log()->warn("Failed to decode DB message for {}:{}: {}", chat_text, key.message_id, decoded.error());
    co_return nullptr;
  }
  co_return std::move(*decoded);
}

Task<std::unique_ptr<Message>> peek_cached(const ferrule::client::Client& client, SentMessageKey key) {
  if (!cache_on(client)) co_return nullptr;
  auto pending_12 = ferrule::cache::find_sent_message(client.caches()->recent_sent_messages, key);
  auto cached = co_await std::move(pending_12);
  if (!cached || !*cached) co_return nullptr;
  auto decoded = decode(**cached);
  if (!decoded) {
    log()->warn("Failed to decode cached message for {}:{}: {}", key.chat.to_string(), key.message_id,
                decoded.error());
    co_return nullptr;
  }
  co_return std::move(*decoded);
}

Task<std::optional<SentPayload>> get(const ferrule::client::Client& client, SentMessageKey key) {
  if (cache_on(client)) {
    auto pending_13 = ferrule::cache::find_sent_message(client.caches()->recent_sent_messages, key);
    auto cached = co_await std::move(pending_13);
    if (cached && *cached) co_return std::move(*cached);
  }
  auto store = store_of(client);
  if (!store) co_return std::nullopt;
  const std::string chat_text = key.chat.to_string();
  auto pending_14 = store->get_sent_message(chat_text, key.message_id);
  auto row = co_await std::move(pending_14);
  if (!row) {
    log()->warn("Failed to read sent message from DB for {}:{}: {}", chat_text, key.message_id,
                row.error().message());
    co_return std::nullopt;
  }
  if (!*row) co_return std::nullopt;
  co_return std::make_shared<const std::vector<std::uint8_t>>(std::move(**row));
}

Task<std::optional<SentPayload>> load_for_repair(const ferrule::client::Client& client, Jid chat,
                                                 std::string message_id) {
  auto pending_15 = sent_message_key(client, chat, message_id);
  auto key = co_await std::move(pending_15);
  const bool key_changed_server = key.chat.server != chat.server;
  auto pending_16 = get(client, key);
  auto found = co_await std::move(pending_16);
  if (found) co_return found;

  std::optional<Jid> other;
  if (key_changed_server) {
    other = chat;
  } else {
    auto pending_17 = cached_counterpart_jid(client, chat);
    other = co_await std::move(pending_17);
  }
  if (!other) co_return std::nullopt;
  auto pending_18 = get(client, SentMessageKey{std::move(message_id), std::move(*other)});
  co_return co_await std::move(pending_18);
}

}  // namespace ferrule::send::sent_messages
