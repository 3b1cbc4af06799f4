#include "ferrule/src/message/receive/decrypt/bot_reply.h"

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/bot_key/bot_message_key.h"
#include "ferrule/src/message/receive/decrypt/pass_support.h"
#include "ferrule/src/message/receive/decrypt/secret_message.h"

namespace ferrule::message::receive::decrypt {

using ferrule::ferrobase::binary::JidServer;
using Secret = std::array<std::uint8_t, 32>;

namespace {

using Kind = MessageFailureReason::Kind;

/// One failed child: its event and its nack.
void refuse(const ClientPtr& client, const DecryptHooks& hooks, const InfoPtr& info, const StanzaPtr& stanza,
            const EncNodeEntry& entry, DecryptFailureReason reason, Kind nack) {
  publish_decrypt_failure(client, hooks, "msmsg", info, entry.position, reason);
  if (hooks.spawn_nack) hooks.spawn_nack(client, info, stanza, MessageFailureReason(nack));
}

DecryptFailureReason reason_of(const MsgSecretError& error) {
  switch (error.kind()) {
    case MsgSecretError::Kind::InvalidIvLength:
    case MsgSecretError::Kind::PayloadTooShort:
      return DecryptFailureReason::InvalidCiphertext;
    case MsgSecretError::Kind::AuthenticationFailed:
      return DecryptFailureReason::BadMac;
    default:
      return DecryptFailureReason::InternalError;
  }
}

/// Buffer then store under (chat, sender, id); a store error sets `error_seen`.
Task<std::optional<Secret>> lookup(const ClientPtr& client, const DecryptHooks& hooks, const InfoPtr& info,
                                   std::string chat, std::string sender, std::string id, bool alternate,
                                   bool& error_seen) {
  if (!hooks.find_msg_secret) co_return std::nullopt;
  auto finding = hooks.find_msg_secret(client, std::move(chat), std::move(sender), std::move(id));
  auto found = co_await std::move(finding);
  if (!found) {
    if (alternate) {
      receive_log()->warn("[msg:{}] msmsg: alternate lookup failed: {}", info->id, found.error());
    } else {
      receive_log()->warn("[msg:{}] backend error reading message_secret: {}", info->id, found.error());
    }
    error_seen = true;
    co_return std::nullopt;
  }
  co_return *found;
}

}  // namespace

BotReplyTarget bot_reply_target(const MessageInfo& info) {
  BotReplyTarget target;
  if (info.meta) {
    target.chat = info.meta->target_chat_jid;
    target.sender = info.meta->target_sender_jid;
    target.id = info.meta->target_id;
  }
  return target;
}

Task<void> decrypt_bot_reply(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks, InfoPtr info,
                             StanzaPtr stanza, BotReplyTarget target, classify::EncNodeEntry entry) {
  const auto& h = *hooks;
  auto decoded = decode_secret_message(entry.ciphertext.span());
  if (!decoded) {
    receive_log()->warn("[msg:{}] failed to decode MessageSecretMessage: {}", info->id, decoded.error());
    refuse(client, h, info, stanza, entry, DecryptFailureReason::InvalidCiphertext, Kind::ParsingError);
    co_return;
  }
  if (!decoded->enc_iv || !decoded->enc_payload) {
    receive_log()->warn("[msg:{}] MessageSecretMessage missing enc_iv/enc_payload", info->id);
    refuse(client, h, info, stanza, entry, DecryptFailureReason::InvalidCiphertext, Kind::ParsingError);
    co_return;
  }

  const Jid& reply_sender = info->source.sender;
  std::optional<Jid> target_sender = target.sender;
  if (!target_sender) target_sender = reply_sender.server == JidServer::Bot ? client->own_lid() : client->own_pn();
  if (!target_sender) {
    receive_log()->warn("[msg:{}] msmsg: no target_sender resolvable", info->id);
    refuse(client, h, info, stanza, entry, DecryptFailureReason::MissingSecret, Kind::MissingMessageSecret);
    co_return;
  }
  const std::string chat_text = target.chat.value_or(info->source.chat).to_bare().to_string();
  const std::string sender_text = target_sender->to_bare_string();
  if (!target.id) {
    receive_log()->warn("[msg:{}] msmsg: <meta> missing target_id; cannot look up secret", info->id);
    refuse(client, h, info, stanza, entry, DecryptFailureReason::MissingSecret, Kind::MissingMessageSecret);
    co_return;
  }
  const std::string& target_id = *target.id;

  bool error_seen = false;
  auto primary = lookup(client, h, info, chat_text, sender_text, target_id, false, error_seen);
  auto secret = co_await std::move(primary);
  if (!secret && h.alternate_jid) {
    auto alternating = h.alternate_jid(client, *target_sender);
    auto alternate = co_await std::move(alternating);
    if (!alternate) {
      receive_log()->warn("[msg:{}] msmsg: alternate jid lookup failed: {}", info->id, alternate.error());
      error_seen = true;
    } else if (*alternate) {
      auto second = lookup(client, h, info, chat_text, (*alternate)->to_bare_string(), target_id, true, error_seen);
      secret = co_await std::move(second);
    }
  }
  if (!secret && h.resolve_original_message) {
    auto resolving = h.resolve_original_message(client, chat_text, sender_text, target_id);
    secret = co_await std::move(resolving);
  }
  if (!secret) {
    const std::string line = fmt::format("[msg:{}] msmsg: no message_secret stored for target_id={} (primary or "
                                         "alternate)",
                                         info->id, target_id);
    if (info->source.is_group) {
      receive_log()->debug("{}", line);
    } else {
      receive_log()->warn("{}", line);
    }
    refuse(client, h, info, stanza, entry,
           error_seen ? DecryptFailureReason::InternalError : DecryptFailureReason::MissingSecret,
           Kind::MissingMessageSecret);
    co_return;
  }

  // The sealing binds the reply's sender in its bare form.
  const std::string reply_sender_text = reply_sender.to_bare_string();
  const std::string& primary_id = target.alternative_id ? *target.alternative_id : info->id;
  std::optional<std::string> fallback_id;
  if (target.alternative_id && *target.alternative_id != info->id) fallback_id = info->id;
  auto opened = bot_key::decrypt(*secret, *decoded->enc_iv, *decoded->enc_payload, primary_id, sender_text,
                                 reply_sender_text);
  if (!opened) {
    const auto primary_error = opened.error();
    if (fallback_id) {
      opened = bot_key::decrypt(*secret, *decoded->enc_iv, *decoded->enc_payload, *fallback_id, sender_text,
                                reply_sender_text);
      if (!opened) {
        receive_log()->warn("[msg:{}] msmsg AES-GCM open failed both attempts (primary={}, fallback={})", info->id,
                            primary_error.message(), opened.error().message());
      }
    } else {
      receive_log()->warn("[msg:{}] msmsg AES-GCM open failed and no fallback msg_id: {}", info->id,
                          primary_error.message());
    }
    if (!opened) {
      refuse(client, h, info, stanza, entry, reason_of(primary_error), Kind::MissingMessageSecret);
      co_return;
    }
  }

  if (h.observe_raw_plaintext) {
    plaintext::RawPlaintext raw;
    raw.enc_type = "msmsg";
    raw.info = info;
    raw.position = entry.position;
    raw.state = entry.state;
    raw.session_type = entry.session_type;
    raw.plaintext = ferrule::ferrobase::binary::SharedBytes::copy_of(*opened);
    h.observe_raw_plaintext(client, raw);
  }
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  auto parsed = ferrule::ferroschema::decode_message(*opened, *message);
  if (!parsed) {
    receive_log()->warn("[msg:{}] msmsg plaintext is not a Message proto: {}", info->id, parsed.error().message());
    refuse(client, h, info, stanza, entry, DecryptFailureReason::ProcessingFailed, Kind::ParsingError);
    co_return;
  }
  receive_log()->info("[msg:{}] Successfully decrypted msmsg bot reply from {}", info->id, shown(reply_sender));
  if (h.dispatch_message) {
    auto dispatching = h.dispatch_message(client, std::move(message), info);
    co_await std::move(dispatching);
  }
}

}  // namespace ferrule::message::receive::decrypt
