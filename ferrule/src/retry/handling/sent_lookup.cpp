#include "ferrule/src/retry/handling/sent_lookup.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"

namespace ferrule::retry::handling {

namespace {

namespace sent = ferrule::send::sent_messages;
template <class T>
using LookupTask = ferrule::ferrobase::support::Task<T>;

/// The chat's other form after a miss under `key_chat`: the chat as the
/// caller gave it when the key changed its server, else the counterpart the
/// LID/phone-number cache knows.
LookupTask<std::optional<Jid>> alternate_of(std::shared_ptr<ferrule::client::Client> client, Jid chat, Jid key_chat) {
  if (key_chat.server != chat.server) co_return chat;
  auto looking = sent::cached_counterpart_jid(*client, std::move(key_chat));
  co_return co_await std::move(looking);
}

}  // namespace

LookupTask<std::optional<FoundMessage>> find_for_retry(std::shared_ptr<ferrule::client::Client> client, Jid chat,
                                                       std::string message_id) {
  if (!client) co_return std::nullopt;
  auto keying = sent::sent_message_key(*client, chat, message_id);
  auto key = co_await std::move(keying);
  auto peeking = sent::peek_cached(*client, key);
  auto peeked = co_await std::move(peeking);
  if (peeked) co_return FoundMessage{std::shared_ptr<const ferrule::ferroschema::Message>(std::move(peeked)), std::nullopt};
  auto alternating = alternate_of(client, chat, key.chat);
  const auto alternate = co_await std::move(alternating);
  if (alternate) {
    auto peeking_alternate = sent::peek_cached(*client, sent::SentMessageKey{message_id, *alternate});
    auto found = co_await std::move(peeking_alternate);
    if (found) co_return FoundMessage{std::shared_ptr<const ferrule::ferroschema::Message>(std::move(found)), alternate};
  }
  auto taking = sent::take_for_retry(client, key);
  auto taken = co_await std::move(taking);
  std::optional<Jid> taken_under;
  if (!taken && alternate) {
    ferrule::ferrobase::support::logger_for(sent::kLogTarget)
        ->debug("Primary key miss for {}:{}, trying alternate {}", ferrule::handlers::redacted_jid(key.chat),
                message_id, ferrule::handlers::redacted_jid(*alternate));
    auto taking_alternate = sent::take_for_retry(client, sent::SentMessageKey{message_id, *alternate});
    taken = co_await std::move(taking_alternate);
    if (taken) taken_under = alternate;
  }
  if (!taken) co_return std::nullopt;
  std::shared_ptr<const ferrule::ferroschema::Message> message(std::move(taken));
  auto keeping = sent::store(client, chat, message_id, *message);
  co_await std::move(keeping);
  co_return FoundMessage{std::move(message), std::move(taken_under)};
}

}  // namespace ferrule::retry::handling
