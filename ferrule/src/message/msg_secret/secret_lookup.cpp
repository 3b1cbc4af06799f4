#include "ferrule/src/message/msg_secret/secret_lookup.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"

namespace ferrule::message::msg_secret {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::MessageSecret;

const std::shared_ptr<spdlog::logger>& secret_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::message::msg_secret");
  return logger;
}

std::optional<FoundSecret> from_buffer(const SecretEnv& env, const std::string& chat, const std::string& sender,
                                       const std::string& id) {
  if (!env.buffer) return std::nullopt;
  const auto hit = env.buffer->lookup(chat, sender, id);
  if (!hit) return std::nullopt;
  return FoundSecret{hit->secret, hit->message_ts};
}

std::optional<FoundSecret> from_stored(const std::optional<MessageSecret>& stored) {
  if (!stored || stored->secret.size() != 32) return std::nullopt;
  FoundSecret found;
  std::copy(stored->secret.begin(), stored->secret.end(), found.secret.begin());
  found.message_ts = stored->message_ts;
  return found;
}

Task<std::optional<FoundSecret>> resolve_both(std::shared_ptr<OriginalMessageResolver> resolver, std::string chat,
                                              std::string author, std::optional<std::string> alternate,
                                              std::string msg_id) {
  auto first = resolver->resolve(chat, author, msg_id);
  std::optional<ResolvedSecret> resolved = co_await std::move(first);
  if (!resolved && alternate && *alternate != author) {
    auto second = resolver->resolve(chat, *alternate, msg_id);
    resolved = co_await std::move(second);
  }
  if (!resolved) co_return std::nullopt;
  co_return FoundSecret{resolved->secret, resolved->message_ts.value_or(0)};
}

}  // namespace

Task<std::expected<std::optional<Jid>, std::string>> alternate_sender(const SecretEnv& env, Jid jid) {
  if (jid.server != JidServer::Pn && jid.server != JidServer::Lid) co_return std::optional<Jid>{};
  if (!env.alternate_jid) co_return std::optional<Jid>{};
  auto lookup = env.alternate_jid(jid.to_bare());
  auto found = co_await std::move(lookup);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::optional<Jid>{};
  co_return std::optional<Jid>((*found)->to_bare());
}

Task<std::optional<FoundSecret>> resolve_with_timeout(const SecretEnv& env, std::string chat, std::string author,
                                                      std::optional<std::string> alternate, std::string msg_id,
                                                      std::string log_id) {
  if (!env.resolver) co_return std::nullopt;
  if (log_id.empty()) log_id = msg_id;
  auto body = resolve_both(env.resolver, std::move(chat), std::move(author), std::move(alternate), msg_id);
  if (!env.runtime) {
    auto found = co_await std::move(body);
    co_return found;
  }
  auto limited = ferrule::ferrobase::runtime::with_timeout(env.runtime, env.resolver_timeout, std::move(body));
  auto outcome = co_await std::move(limited);
  if (!outcome) {
    secret_log()->warn("[msg:{}] original_message_resolver timed out", log_id);
    co_return std::nullopt;
  }
  co_return std::move(*outcome);
}

Task<std::optional<FoundSecret>> find_addon_secret(const SecretEnv& env, Jid chat, Jid parent_author,
                                                   std::string parent_id) {
  const std::string chat_text = chat.to_bare_string();
  const std::string author_text = parent_author.to_bare_string();
  if (auto hit = from_buffer(env, chat_text, author_text, parent_id)) co_return hit;
  if (env.store) {
    auto read = env.store->get_msg_secrets(chat_text, author_text, parent_id);
    auto stored = co_await std::move(read);
    if (!stored) {
      secret_log()->warn("backend error reading message_secret for addon send: {}", stored.error().message());
    } else if (auto hit = from_stored(*stored)) {
      co_return hit;
    }
  }
  auto alt_lookup = alternate_sender(env, parent_author);
  auto alt = co_await std::move(alt_lookup);
  std::optional<std::string> alt_text;
  if (alt && *alt) {
    alt_text = (*alt)->to_bare_string();
    if (auto hit = from_buffer(env, chat_text, *alt_text, parent_id)) co_return hit;
    if (env.store) {
      auto read = env.store->get_msg_secrets(chat_text, *alt_text, parent_id);
      auto stored = co_await std::move(read);
      if (stored) {
        if (auto hit = from_stored(*stored)) co_return hit;
      }
    }
  }
  auto resolving = resolve_with_timeout(env, chat_text, author_text, alt_text, parent_id);
  auto resolved = co_await std::move(resolving);
  co_return resolved;
}

Task<std::optional<FoundSecret>> find_incoming_secret(const SecretEnv& env, Jid chat, Jid parent_author,
                                                      std::optional<Jid> parent_alt, std::string parent_id,
                                                      std::string addon_id) {
  const std::string chat_text = chat.to_bare_string();
  const std::string author_text = parent_author.to_bare_string();
  std::optional<std::string> alt_text;
  if (parent_alt) alt_text = parent_alt->to_bare_string();

  if (auto hit = from_buffer(env, chat_text, author_text, parent_id)) co_return hit;
  if (alt_text) {
    if (auto hit = from_buffer(env, chat_text, *alt_text, parent_id)) co_return hit;
  }
  if (env.store) {
    auto read = env.store->get_msg_secrets(chat_text, author_text, parent_id);
    auto stored = co_await std::move(read);
    if (!stored) {
      secret_log()->warn("[msg:{}] backend error reading secret_encrypted_message secret: {}", addon_id,
                         stored.error().message());
    } else if (auto hit = from_stored(*stored)) {
      co_return hit;
    } else if (alt_text) {
      auto alt_read = env.store->get_msg_secrets(chat_text, *alt_text, parent_id);
      auto alt_stored = co_await std::move(alt_read);
      if (!alt_stored) {
        secret_log()->warn("[msg:{}] secret_encrypted_message alternate secret lookup failed: {}", addon_id,
                           alt_stored.error().message());
      } else if (auto alt_hit = from_stored(*alt_stored)) {
        co_return alt_hit;
      }
    }
  }
  auto resolving = resolve_with_timeout(env, chat_text, author_text, alt_text, parent_id, addon_id);
  auto resolved = co_await std::move(resolving);
  co_return resolved;
}

}  // namespace ferrule::message::msg_secret
