#include "ferrule/src/message/msg_secret/handle_incoming.h"

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/msg_secret/addon_kinds.h"
#include "ferrule/src/message/msg_secret/secret_lookup.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"

namespace ferrule::message::msg_secret {

namespace {

using ferrule::ferrobase::binary::JidServer;

const std::shared_ptr<spdlog::logger>& incoming_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::message::msg_secret");
  return logger;
}

std::optional<Jid> first_of(std::optional<Jid> a, std::optional<Jid> b) { return a ? std::move(a) : std::move(b); }

/// The account's identity toward this add-on.
std::optional<Jid> local_identity(const SecretEnv& env, const SecretMessageInfo& info) {
  if (info.from_me) return info.sender.to_bare();
  bool lid_first = false;
  if (info.addressing) {
    lid_first = *info.addressing == AddressingMode::Lid;
  } else {
    lid_first = info.chat.server == JidServer::Lid || info.sender.server == JidServer::Lid;
  }
  return lid_first ? first_of(own_lid_of(env), own_pn_of(env)) : first_of(own_pn_of(env), own_lid_of(env));
}

std::optional<Jid> parse_jid(const std::string& text) {
  auto parsed = Jid::parse(text);
  if (!parsed) return std::nullopt;
  return parsed->to_bare();
}

std::optional<Jid> parent_author_of(AddonKind kind, const ferroschema::MessageKey& key, const SecretMessageInfo& info,
                                    const Jid& local) {
  if (kind == AddonKind::MessageEdit) return info.sender.to_bare();
  if (key.has_participant()) return parse_jid(key.participant());
  if (key.has_from_me() && key.from_me()) return local.to_bare();
  if (key.has_remote_jid()) return parse_jid(key.remote_jid());
  return std::nullopt;
}

Task<std::optional<Jid>> alternate_or_none(const SecretEnv& env, const Jid& jid) {
  auto lookup = alternate_sender(env, jid);
  auto found = co_await std::move(lookup);
  if (!found) co_return std::nullopt;
  co_return std::move(*found);
}

}  // namespace

Task<std::optional<ferroschema::Message>> handle_incoming(const SecretEnv& env, const ferroschema::Message& message,
                                                          const SecretMessageInfo& info) {
  // 1. Target.
  const auto target = target_of(message);
  if (!target || !target->key->has_id()) co_return std::nullopt;
  const std::string target_id = target->key->id();
  const std::string& id = info.id;

  // 2. Local identity; 3. parent author and its other form.
  const auto local = local_identity(env, info);
  if (!local) co_return std::nullopt;
  const auto parent = parent_author_of(target->kind, *target->key, info, *local);
  if (!parent) co_return std::nullopt;
  auto parent_alt_lookup = alternate_or_none(env, *parent);
  const std::optional<Jid> parent_alt = co_await std::move(parent_alt_lookup);

  // 5. The parent's secret.
  auto finding = find_incoming_secret(env, info.chat, *parent, parent_alt, target_id, id);
  const std::optional<FoundSecret> found = co_await std::move(finding);
  if (!found) co_return std::nullopt;

  // 6. The add-on's author and its other form.
  const Jid author = info.sender.to_bare();
  std::optional<Jid> author_alt;
  if (info.sender_alt) {
    author_alt = info.sender_alt->to_bare();
  } else {
    auto author_alt_lookup = alternate_or_none(env, author);
    author_alt = co_await std::move(author_alt_lookup);
  }

  // 7. Decryption over the author pairs.
  std::vector<std::pair<const Jid*, const Jid*>> attempts = {{&*parent, &author}};
  if (parent_alt) attempts.emplace_back(&*parent_alt, &author);
  if (author_alt) attempts.emplace_back(&*parent, &*author_alt);
  if (parent_alt && author_alt) attempts.emplace_back(&*parent_alt, &*author_alt);
  ferroschema::Message plain;
  std::optional<ferrule::message::addons::AddonError> last_error;
  bool opened = false;
  for (const auto& [parent_form, author_form] : attempts) {
    auto result = decrypt_addon_kind(target->payload, target->iv, found->secret, target->kind, target_id,
                                     *parent_form, *author_form, plain);
    if (result) {
      opened = true;
      break;
    }
    last_error = std::move(result.error());
  }
  if (!opened) {
    incoming_log()->warn("[msg:{}] secret_encrypted_message {} decrypt failed: {}", id, debug_name(target->kind),
                         last_error ? last_error->text : std::string());
    co_return std::nullopt;
  }

  // 8. Fix-ups.
  if (target->kind == AddonKind::EncReaction && !plain.reaction_message().has_key()) {
    *plain.mutable_reaction_message()->mutable_key() = *target->key;
  }
  if (target->kind == AddonKind::EncComment && message.has_message_context_info() &&
      message.message_context_info().has_message_secret() && !plain.message_context_info().has_message_secret()) {
    plain.mutable_message_context_info()->set_message_secret(message.message_context_info().message_secret());
  }

  // 9. Edit window.
  if (target->kind == AddonKind::MessageEdit && found->message_ts >= 1 &&
      info.timestamp >= saturating_add(found->message_ts, kEditWindowSeconds)) {
    incoming_log()->debug("[msg:{}] secret edit authored outside the {}s window (editTs={}, parentTs={}); dropping", id,
                          kEditWindowSeconds, info.timestamp, found->message_ts);
    co_return std::nullopt;
  }

  // 10. The decrypted message's own secret.
  if (plain.has_message_context_info() && plain.message_context_info().message_secret().size() == 32 &&
      (env.policy == MsgSecretPolicy::Managed || env.policy == MsgSecretPolicy::Full) && env.buffer) {
    const std::string& secret = plain.message_context_info().message_secret();
    const std::span<const std::uint8_t> secret_bytes(reinterpret_cast<const std::uint8_t*>(secret.data()),
                                                     secret.size());
    const bool comment = target->kind == AddonKind::EncComment;
    const SecretClass cls = (comment || target->kind == AddonKind::MessageEdit) ? SecretClass::Text
                                                                                  : SecretClass::PollOrEvent;
    const std::int64_t base = comment ? info.timestamp : (found->message_ts >= 1 ? found->message_ts : info.timestamp);
    const SecretTimes times = secret_times(env.policy, retention_seconds(env.retention, cls), base, now_ms(env) / 1000);
    const Jid& key_sender = comment ? author : *parent;
    const std::optional<Jid>& key_sender_alt = comment ? author_alt : parent_alt;
    const std::string& key_id = comment ? id : target_id;
    std::vector<SecretEntry> entries;
    entries.push_back(make_secret_entry(info.chat, key_sender, key_id, secret_bytes, times));
    if (key_sender_alt) entries.push_back(make_secret_entry(info.chat, *key_sender_alt, key_id, secret_bytes, times));
    const auto buffer = env.buffer;
    co_await buffer->push_many(std::move(entries));
  }

  // 11. Result.
  if (target->kind == AddonKind::MessageEdit) {
    auto edit = normalize_edit(std::move(plain));
    if (!edit) {
      incoming_log()->warn("[msg:{}] decrypted MESSAGE_EDIT missing protocol_message.edited_message", id);
      co_return std::nullopt;
    }
    co_return edit;
  }
  co_return plain;
}

}  // namespace ferrule::message::msg_secret
