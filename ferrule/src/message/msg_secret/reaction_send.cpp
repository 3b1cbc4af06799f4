#include "ferrule/src/message/msg_secret/reaction_send.h"

#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/addons/addon_payloads.h"
#include "ferrule/src/message/msg_secret/secret_lookup.h"

namespace ferrule::message::msg_secret {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::request::SendError;

std::optional<Jid> either(std::optional<Jid> first, std::optional<Jid> second) {
  return first ? std::move(first) : std::move(second);
}

std::expected<Jid, SendError> parse_key_jid(const std::string& text, std::string_view what) {
  auto parsed = Jid::parse(text);
  if (!parsed) return std::unexpected(SendError::invalid_request(std::string(what) + parsed.error().message()));
  return parsed->to_bare();
}

}  // namespace

std::expected<Jid, SendError> addon_parent_author(const SecretEnv& env, const Jid& chat,
                                                  const ferroschema::MessageKey& key,
                                                  std::optional<AddressingMode> group_addressing) {
  if (key.has_participant()) return parse_key_jid(key.participant(), "invalid participant in target key: ");
  const bool group = chat.server == JidServer::Group;
  if (key.has_from_me() && key.from_me()) {
    std::optional<Jid> own;
    if (group) {
      if (!group_addressing) {
        ferrule::ferrobase::support::logger_for("ferrule::message::msg_secret")
            ->warn("addon self identity: group info lookup failed: no group metadata");
      }
      own = group_addressing == AddressingMode::Lid ? either(own_lid_of(env), own_pn_of(env))
                                                    : either(own_pn_of(env), own_lid_of(env));
    } else {
      own = chat.server == JidServer::Lid ? either(own_lid_of(env), own_pn_of(env))
                                          : either(own_pn_of(env), own_lid_of(env));
    }
    if (!own) return std::unexpected(SendError::not_logged_in());
    return own->to_bare();
  }
  if (group) return std::unexpected(SendError::invalid_request("target message key missing participant for group parent"));
  if (!key.has_remote_jid()) {
    return std::unexpected(SendError::invalid_request("target message key missing participant and remote_jid"));
  }
  return parse_key_jid(key.remote_jid(), "invalid remote_jid in target key: ");
}

Task<std::expected<ferroschema::Message, SendError>> build_reaction_message(const SecretEnv& env, Jid chat,
                                                                            ferroschema::MessageKey key,
                                                                            std::string text, ReactionChat decision) {
  const std::int64_t sent_ms = now_ms(env);
  ferroschema::Message out;
  const bool encrypted = decision.encrypted && chat.server == JidServer::Group;
  if (!encrypted) {
    auto* reaction = out.mutable_reaction_message();
    *reaction->mutable_key() = std::move(key);
    reaction->set_text(std::move(text));
    reaction->set_sender_timestamp_ms(sent_ms);
    co_return out;
  }

  if (!key.has_id()) co_return std::unexpected(SendError::invalid_request("target message key missing id"));
  auto parent = addon_parent_author(env, chat, key, decision.group_addressing);
  if (!parent) co_return std::unexpected(std::move(parent.error()));

  auto finding = find_addon_secret(env, chat, *parent, key.id());
  const std::optional<FoundSecret> found = co_await std::move(finding);
  if (!found) {
    co_return std::unexpected(SendError::invalid_request(
        "no messageSecret stored for target " + key.id() +
        "; the parent message was not captured (received before this session, or msg_secret_policy disabled "
        "without a resolver)"));
  }

  // The modification sender does not depend on the chat: the own LID first.
  const auto sender = either(own_lid_of(env), own_pn_of(env));
  if (!sender) co_return std::unexpected(SendError::not_logged_in());

  const std::string parent_text = parent->to_bare_string();
  const std::string sender_text = sender->to_bare_string();
  auto sealed = ferrule::message::addons::encrypt_reaction_addon(text, sent_ms, found->secret, key.id(), parent_text,
                                                                 sender_text);
  if (!sealed) co_return std::unexpected(SendError::invalid_request(sealed.error().text));

  auto* enc = out.mutable_enc_reaction_message();
  *enc->mutable_target_message_key() = std::move(key);
  if (!enc->target_message_key().has_participant()) enc->mutable_target_message_key()->set_participant(parent_text);
  enc->set_enc_payload(std::string(sealed->payload.begin(), sealed->payload.end()));
  enc->set_enc_iv(std::string(sealed->iv.begin(), sealed->iv.end()));
  co_return out;
}

}  // namespace ferrule::message::msg_secret
