#include "ferrule/src/message/msg_secret/record_secrets.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/message_wrappers.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"

namespace ferrule::message::msg_secret {

namespace {

using ferrule::ferrobase::binary::JidServer;

constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max();

bool has_bot_metadata(const ferroschema::Message& message) {
  return message.has_message_context_info() && message.message_context_info().has_bot_metadata();
}

std::optional<Jid> bare_of(const std::function<std::optional<Jid>()>& get) {
  if (!get) return std::nullopt;
  auto jid = get();
  if (!jid) return std::nullopt;
  return jid->to_bare();
}

}  // namespace

// [SECTION] environment

std::int64_t now_ms(const SecretEnv& env) {
  const auto now = env.clock ? env.clock->system_now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

std::optional<Jid> own_pn_of(const SecretEnv& env) { return bare_of(env.own_pn); }
std::optional<Jid> own_lid_of(const SecretEnv& env) { return bare_of(env.own_lid); }

SecretMessageInfo secret_info_of(const ferrule::message::MessageInfo& info) {
  SecretMessageInfo out;
  out.chat = info.source.chat;
  out.sender = info.source.sender;
  out.sender_alt = info.source.peer;
  out.from_me = info.source.is_from_me;
  out.id = info.id;
  out.timestamp = std::chrono::duration_cast<std::chrono::seconds>(info.timestamp.time_since_epoch()).count();
  return out;
}

// [SECTION] classes and times

bool is_bot_chat(const Jid& chat) noexcept { return ferrule::ferrobase::history_sync::is_bot_chat(chat); }

bool involves_bot(bool chat_is_bot, const ferroschema::Message& message) {
  if (chat_is_bot) return true;
  if (has_bot_metadata(message)) return true;
  if (has_bot_metadata(unwrap_inner(message))) return true;
  return mentions_bot(message);
}

SecretClass secret_class(const ferroschema::Message& message, bool chat_is_bot) {
  if (involves_bot(chat_is_bot, message)) return SecretClass::Bot;
  const ferroschema::Message& inner = unwrap_inner(message);
  if (inner.has_poll_creation_message() || inner.has_poll_creation_message_v2() ||
      inner.has_poll_creation_message_v3() || inner.has_event_message()) {
    return SecretClass::PollOrEvent;
  }
  return SecretClass::Text;
}

std::int64_t retention_seconds(const MsgSecretRetention& retention, SecretClass secret_class) noexcept {
  const std::uint64_t period = secret_class == SecretClass::Bot           ? retention.bot
                               : secret_class == SecretClass::PollOrEvent ? retention.poll_or_event
                                                                          : retention.text;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(period, static_cast<std::uint64_t>(kMaxSeconds)));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxSeconds : std::numeric_limits<std::int64_t>::min();
  return sum;
}

SecretTimes secret_times(MsgSecretPolicy policy, std::int64_t retention_s, std::int64_t ts,
                         std::int64_t now_s) noexcept {
  SecretTimes times;
  times.message_ts = ts >= 0 ? ts : 0;
  if (policy == MsgSecretPolicy::Full) return times;
  times.expires_at = saturating_add(ts > 0 ? ts : now_s, retention_s);
  return times;
}

SecretEntry make_secret_entry(const Jid& chat, const Jid& sender, std::string msg_id,
                              std::span<const std::uint8_t> secret, SecretTimes times) {
  SecretEntry entry;
  entry.chat = chat.to_bare_arc_str();
  entry.sender = sender.to_bare() == chat.to_bare() ? entry.chat : sender.to_bare_arc_str();
  entry.msg_id = std::move(msg_id);
  std::copy_n(secret.begin(), std::min(secret.size(), entry.secret.size()), entry.secret.begin());
  entry.expires_at = times.expires_at;
  entry.message_ts = times.message_ts;
  return entry;
}

// [SECTION] received messages

std::vector<SecretEntry> incoming_entries(const SecretEnv& env, const ferroschema::Message& message,
                                          const SecretMessageInfo& info) {
  std::vector<SecretEntry> entries;
  if (!message.has_message_context_info() || !message.message_context_info().has_message_secret()) return entries;
  if (is_forwarded(message)) return entries;
  if (env.policy == MsgSecretPolicy::Disabled) return entries;

  const bool chat_is_bot = is_bot_chat(info.chat);
  const SecretClass cls = secret_class(message, chat_is_bot);
  const std::string& secret = message.message_context_info().message_secret();
  if (secret.size() != 32) return entries;
  if (env.policy == MsgSecretPolicy::BotOnly && cls != SecretClass::Bot) return entries;

  const std::span<const std::uint8_t> secret_bytes(reinterpret_cast<const std::uint8_t*>(secret.data()),
                                                   secret.size());
  const SecretTimes times =
      secret_times(env.policy, retention_seconds(env.retention, cls), info.timestamp, now_ms(env) / 1000);
  entries.push_back(make_secret_entry(info.chat, info.sender, info.id, secret_bytes, times));

  if (chat_is_bot) {
    // A bot's reply is later referred to by the account itself as well.
    const auto own = info.chat.server == JidServer::Bot ? own_lid_of(env) : own_pn_of(env);
    if (own && *own != info.sender.to_bare()) {
      SecretEntry second = make_secret_entry(info.chat, *own, info.id, secret_bytes, times);
      entries.push_back(std::move(second));
    }
  }
  return entries;
}

Task<void> record_incoming(const SecretEnv& env, const ferroschema::Message& message, const SecretMessageInfo& info) {
  std::vector<SecretEntry> entries = incoming_entries(env, message, info);
  if (entries.empty() || !env.buffer) co_return;
  const auto buffer = env.buffer;
  if (entries.size() == 1) {
    co_await buffer->push(std::move(entries.front()));
  } else {
    co_await buffer->push_many(std::move(entries));
  }
}

// [SECTION] sent messages

std::optional<SecretEntry> outgoing_entry(const SecretEnv& env, const Jid& chat, const ferroschema::Message& message,
                                          std::string msg_id, std::span<const std::uint8_t> secret,
                                          std::int64_t sent_at_s, std::optional<Jid> sender_used) {
  if (env.policy == MsgSecretPolicy::Disabled || secret.size() != 32) return std::nullopt;
  std::optional<Jid> sender = std::move(sender_used);
  if (!sender) sender = chat.server == JidServer::Bot ? own_lid_of(env) : own_pn_of(env);
  if (!sender) return std::nullopt;
  const SecretClass cls = secret_class(message, is_bot_chat(chat));
  if (env.policy == MsgSecretPolicy::BotOnly && cls != SecretClass::Bot) return std::nullopt;
  const SecretTimes times =
      secret_times(env.policy, retention_seconds(env.retention, cls), sent_at_s, now_ms(env) / 1000);
  return make_secret_entry(chat, *sender, std::move(msg_id), secret, times);
}

Task<void> record_outgoing(const SecretEnv& env, Jid chat, const ferroschema::Message& message, std::string msg_id,
                           std::vector<std::uint8_t> secret, std::int64_t sent_at_s, std::optional<Jid> sender_used) {
  auto entry = outgoing_entry(env, chat, message, std::move(msg_id), secret, sent_at_s, std::move(sender_used));
  ferrule::ferrobase::libsignal::core::wipe(secret);
  if (!entry || !env.buffer) co_return;
  const auto buffer = env.buffer;
  co_await buffer->push(std::move(*entry));
}

}  // namespace ferrule::message::msg_secret
