#include "ferrule/src/message/receive/classify/classify_message_stanza.h"

#include <algorithm>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lid_pn/lid_pn_client.h"
#include "ferrule/src/client/lifecycle/registry_services.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/receipts/stanza_nack.h"

namespace ferrule::message::receive::classify {

namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::stanza::LearningSource;
using ferrule::message::MessageFailureReason;
using ferrule::message::MessageInfo;

constexpr std::string_view kReceiveTarget = "ferrule::message::receive";
constexpr std::string_view kSpecialTarget = "ferrule::message::special";
/// A child's "count" counts at most this much towards the retry count.
constexpr std::uint64_t kMaxSenderRetryCount = 5;

/// An attribute of an owned node as text (a JID value formatted).
std::optional<std::string> attr_text_of(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = value->string()) return std::string(text->view());
  return value->to_string();
}

bool agent_ignored(JidServer server) noexcept {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

bool same_device_address(const Jid& a, const Jid& b) noexcept {
  if (a.user.view() != b.user.view() || a.server != b.server || a.device != b.device || a.integrator != b.integrator) {
    return false;
  }
  return agent_ignored(a.server) || a.agent == b.agent;
}

std::optional<Jid> jid_attr(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* jid = value->jid()) return *jid;
  auto parsed = Jid::parse(value->string()->view());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

/// The "v" of an <enc>: one byte, 2 when absent or no such number.
std::uint8_t enc_version_of(const Node& node) {
  const auto text = attr_text_of(node, "v");
  if (!text) return 2;
  const auto parsed = ferrule::ferrobase::binary::parse_decimal_u64(*text);
  if (!parsed || *parsed > 255) return 2;
  return static_cast<std::uint8_t>(*parsed);
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(\"" + *text + "\")" : std::string("None");
}

/// The sender of a stanza whose header failed to parse, for the log only.
std::string redacted_from(const Node& stanza) {
  const auto* value = stanza.attrs.find("from");
  if (value == nullptr) return "None";
  const auto jid = jid_attr(stanza, "from");
  if (!jid) return "Some(<unparsable>)";
  return "Some(" + LogJid(*jid).to_string() + ")";
}

void publish_failures(const ClientPtr& client, const ClassifyHooks& hooks, const InfoPtr& info,
                      const std::vector<EncFailure>& failures) {
  if (!hooks.diagnostic_events || !hooks.publish_decrypt_failure) return;
  for (const auto& failure : failures) {
    ferrule::events::DecryptFailure event;
    event.enc_type = failure.enc_type.value_or(std::string());
    event.info = info;
    event.enc_position = failure.position;
    event.reason = static_cast<std::uint8_t>(failure.reason);
    hooks.publish_decrypt_failure(client, std::move(event));
  }
}

Task<void> handle_newsletter(ClientPtr client, StanzaPtr stanza, InfoPtr info, std::shared_ptr<const ClassifyHooks> hooks) {
  const auto log = ferrule::ferrobase::support::logger_for(kSpecialTarget);
  const auto* plaintext = ferrule::ferrobase::binary::child_by_tag(*stanza, "plaintext");
  if (plaintext == nullptr) {
    log->warn("[msg:{}] Received newsletter message without <plaintext> child: {}", info->id, stanza->tag.view());
    co_return;
  }
  const Bytes* bytes = plaintext->content ? std::get_if<Bytes>(&*plaintext->content) : nullptr;
  if (bytes == nullptr) {
    log->debug("[msg:{}] Newsletter <plaintext> node from {} had no content bytes; skipping decode", info->id,
               LogJid(info->source.chat).to_string());
    co_return;
  }
  ferrule::ferroschema::Message message;
  const auto decoded = ferrule::ferroschema::decode_message(*bytes, message);
  if (!decoded) {
    log->warn("[msg:{}] Failed to decode newsletter plaintext: {}", info->id, decoded.error().message());
    co_return;
  }
  log->info("[msg:{}] Received newsletter plaintext message from {}", info->id, LogJid(info->source.chat).to_string());
  if (!hooks->dispatch_newsletter) co_return;
  auto dispatching = hooks->dispatch_newsletter(std::move(client), std::move(message), std::move(info));
  co_await std::move(dispatching);
}

Task<void> learn_pair(ClientPtr client, const MessageInfo& info, const ClassifyHooks& hooks) {
  if (!hooks.learn_lid_pn || !info.source.peer) co_return;
  const auto& sender = info.source.sender;
  const auto& alt = *info.source.peer;
  const auto is_lid = [](JidServer s) { return s == JidServer::Lid || s == JidServer::HostedLid; };
  const auto is_pn = [](JidServer s) { return s == JidServer::Pn || s == JidServer::Hosted; };
  if (is_lid(sender.server) && is_pn(alt.server)) {
    auto learning = hooks.learn_lid_pn(std::move(client), std::string(sender.user.view()), std::string(alt.user.view()),
                                       LearningSource::PeerLidMessage, info.offline);
    co_await std::move(learning);
  } else if (is_pn(sender.server) && is_lid(alt.server)) {
    auto learning = hooks.learn_lid_pn(std::move(client), std::string(alt.user.view()), std::string(sender.user.view()),
                                       LearningSource::PeerPnMessage, info.offline);
    co_await std::move(learning);
  }
}

Task<void> run_transport_ack(ClientPtr client, StanzaPtr stanza, std::shared_ptr<const ClassifyHooks> hooks,
                             ferrule::flush_scope::FlushShare share) {
  if (hooks->send_transport_ack) {
    auto acking = hooks->send_transport_ack(client, std::move(stanza));
    co_await std::move(acking);
  } else {
    auto acking = client->send_transport_ack(std::move(stanza));
    co_await std::move(acking);
  }
  share.release();
}

}  // namespace

// [SECTION] the pure steps

std::vector<const Node*> collect_enc_nodes(const Node& stanza, const std::optional<Jid>& own_pn) {
  std::vector<const Node*> out;
  const auto* children = stanza.children();
  if (children == nullptr) return out;
  for (const auto& child : *children) {
    if (child.tag.view() == "enc") out.push_back(&child);
  }
  if (!own_pn) return out;
  const auto* participants = ferrule::ferrobase::binary::child_by_tag(stanza, "participants");
  if (participants == nullptr || participants->children() == nullptr) return out;
  for (const auto& to : *participants->children()) {
    if (to.tag.view() != "to") continue;
    const auto jid = jid_attr(to, "jid");
    if (!jid || !same_device_address(*jid, *own_pn)) continue;
    if (const auto* encs = to.children()) {
      for (const auto& enc : *encs) {
        if (enc.tag.view() == "enc") out.push_back(&enc);
      }
    }
    break;
  }
  return out;
}

SortedEnc sort_enc_nodes(const StanzaPtr& stanza, std::span<const Node* const> enc_nodes,
                         const ferrule::message::receive::tasks::CustomEncHandlerTable* custom) {
  const auto log = ferrule::ferrobase::support::logger_for(kReceiveTarget);
  const bool custom_enabled = custom != nullptr && !custom->empty();
  SortedEnc out;
  for (std::size_t n = 0; n < enc_nodes.size(); ++n) {
    const Node& node = *enc_nodes[n];
    if (const auto count = attr_text_of(node, "count")) {
      if (const auto parsed = ferrule::ferrobase::binary::parse_decimal_u64(*count)) {
        const auto capped = static_cast<std::uint8_t>(std::min(*parsed, kMaxSenderRetryCount));
        out.sender_retry_count = std::max(out.sender_retry_count, capped);
      }
    }
    if (const auto hide = attr_text_of(node, "decrypt-fail"); hide && *hide == "hide") out.loud = false;
    if (!out.media_type) {
      if (const auto media = attr_text_of(node, "mediatype")) {
        out.media_type = ferrule::ferrobase::stanza::EncMediaType::parse(*media);
      }
    }
    const auto type = attr_text_of(node, "type");
    if (n == 0) out.skmsg_first = type && *type == "skmsg";
    if (!type) {
      log->warn("Enc node missing 'type' attribute, skipping");
      out.failures.push_back({std::nullopt, n, DecryptFailureReason::MalformedEnc});
      out.unrecognized = true;
      continue;
    }
    if (custom_enabled) {
      if (auto handler = custom->find(*type)) {
        out.custom.push_back({*type, std::move(handler), node});
        continue;
      }
    }
    const auto known = parse_enc_type(*type);
    if (!known) {
      log->warn("Enc node has unknown type: {}", *type);
      out.failures.push_back({*type, n, DecryptFailureReason::UnknownEncType});
      out.unrecognized = true;
      continue;
    }
    const Bytes* bytes = node.content ? std::get_if<Bytes>(&*node.content) : nullptr;
    if (bytes == nullptr) {
      log->warn("Enc node {} has no content", *type);
      out.failures.push_back({*type, n, DecryptFailureReason::MalformedEnc});
      out.unrecognized = true;
      continue;
    }
    EncNodeEntry entry;
    entry.enc_type = *known;
    // The entry shares the stanza's storage: the aliasing pointer keeps the
    // whole stanza alive while it points at this child's bytes.
    entry.ciphertext = SharedBytes::share(std::shared_ptr<const Bytes>(stanza, bytes), 0, bytes->size());
    entry.state = attr_text_of(node, "state");
    entry.session_type = attr_text_of(node, "session_type");
    entry.position = n;
    entry.version = enc_version_of(node);
    switch (*known) {
      case EncType::Pkmsg:
      case EncType::Msg: out.session_entries.push_back(std::move(entry)); break;
      case EncType::Skmsg: out.group_entries.push_back(std::move(entry)); break;
      case EncType::Msmsg: out.bot_entries.push_back(std::move(entry)); break;
    }
  }
  return out;
}

UnavailableType unavailable_type_of(const Node& stanza, const Node& unavailable) {
  if (ferrule::ferrobase::binary::child_by_tag(stanza, "bot") != nullptr) return UnavailableType::Bot;
  if (const auto hosted = attr_text_of(unavailable, "hosted"); hosted && *hosted == "true") {
    return UnavailableType::Hosted;
  }
  if (const auto type = attr_text_of(unavailable, "type"); type && *type == "view_once") {
    return UnavailableType::ViewOnce;
  }
  return UnavailableType::Unknown;
}

// [SECTION] the client's services

std::shared_ptr<ClassifyHooks> default_classify_hooks() {
  auto hooks = std::make_shared<ClassifyHooks>();
  hooks->send_stanza_nack = [](ClientPtr client, StanzaPtr stanza, MessageFailureReason reason) {
    ferrule::receipts::send_nack(client, *stanza, reason);
  };
  hooks->dispatch_newsletter = [](ClientPtr client, ferrule::ferroschema::Message message, InfoPtr info) -> Task<void> {
    auto dispatching =
        ferrule::message::dispatch::dispatch_message(std::move(client), std::move(message), std::nullopt, std::move(info),
                                                     /*want_barrier=*/false);
    static_cast<void>(co_await std::move(dispatching));
  };
  hooks->learn_lid_pn = [](ClientPtr client, std::string lid, std::string pn, LearningSource source,
                           bool /*offline*/) -> Task<void> {
    const auto services =
        std::dynamic_pointer_cast<ferrule::client::lifecycle::RegistryServices>(client->lifecycle_services());
    if (!services) co_return;
    auto mapping = ferrule::client::lid_pn::make_client_mapping(client, services->registry(client).topology);
    if (!mapping) co_return;
    // Persisted in the background also during the offline backlog: a pair
    // kept only in memory would be lost with the process.
    auto learning = mapping->learn_from_message(std::move(lid), std::move(pn), source, /*in_memory_only=*/false);
    co_await std::move(learning);
  };
  hooks->resolve_lid = [](ClientPtr client, Jid jid) -> Task<Jid> {
    if (jid.server != JidServer::Pn && jid.server != JidServer::Hosted) co_return jid;
    const auto caches = client->caches();
    if (!caches || !caches->lid_pn) co_return jid;
    auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, jid.user.view());
    const auto lid = co_await std::move(looking);
    if (!lid) co_return jid;
    Jid resolved = jid;
    resolved.user = *lid;
    resolved.server = jid.server == JidServer::Hosted ? JidServer::HostedLid : JidServer::Lid;
    co_return resolved;
  };
  hooks->start_unavailable_task = [](ClientPtr client, InfoPtr info, StanzaPtr stanza, bool unrecoverable,
                                     bool status_broadcast) {
    return ferrule::message::receive::tasks::spawn_unavailable_message_task(client, std::move(info), std::move(stanza),
                                                                            unrecoverable, status_broadcast);
  };
  hooks->publish_decrypt_failure = [](ClientPtr client, ferrule::events::DecryptFailure event) {
    if (const auto& bus = client->events()) bus->dispatch(ferrule::events::ClientEvent(std::move(event)));
  };
  return hooks;
}

// [SECTION] the step

Task<std::optional<ClassifiedMessage>> classify_message_stanza(ClientPtr client, StanzaPtr stanza,
                                                               std::shared_ptr<const ClassifyHooks> hooks) {
  const auto log = ferrule::ferrobase::support::logger_for(kReceiveTarget);
  const auto own_pn = client->own_pn();
  const bool has_participants = ferrule::ferrobase::binary::child_by_tag(*stanza, "participants") != nullptr;
  const auto enc_nodes = collect_enc_nodes(*stanza, has_participants ? own_pn : std::nullopt);

  auto parsed = MessageInfo::from_stanza(*stanza, own_pn.value_or(Jid{}), client->own_lid(), client->clock()->system_now());
  if (!parsed) {
    log->warn("Failed to parse message info (id={}, from={}): {}", optional_text(attr_text_of(*stanza, "id")),
              redacted_from(*stanza), parsed.error().message());
    if (hooks->send_stanza_nack) {
      hooks->send_stanza_nack(client, stanza, MessageFailureReason(MessageFailureReason::Kind::ParsingError));
    }
    co_return std::nullopt;
  }
  for (const Node* node : enc_nodes) {
    if (const auto media = attr_text_of(*node, "mediatype")) {
      parsed->media_type = ferrule::ferrobase::stanza::EncMediaType::parse(*media);
      break;
    }
  }
  const InfoPtr info = std::make_shared<const MessageInfo>(std::move(*parsed));

  // Channel messages are plaintext: never decrypted, acknowledged by the router.
  if (info->source.chat.server == JidServer::Newsletter) {
    auto handling = handle_newsletter(client, stanza, info, hooks);
    co_await std::move(handling);
    co_return std::nullopt;
  }

  {
    auto learning = learn_pair(client, *info, *hooks);
    co_await std::move(learning);
  }
  Jid sender = info->source.sender;
  if (hooks->resolve_lid) {
    auto resolving = hooks->resolve_lid(client, sender);
    sender = co_await std::move(resolving);
  }

  const auto* unavailable = ferrule::ferrobase::binary::child_by_tag(*stanza, "unavailable");
  if (enc_nodes.empty() && unavailable == nullptr) {
    log->warn("[msg:{}] Received non-newsletter message without <enc> child: {}", info->id, stanza->tag.view());
    co_return std::nullopt;
  }
  const bool status_broadcast = ferrule::message::is_status_broadcast(info->source.chat);
  if (enc_nodes.empty()) {
    const auto kind = unavailable_type_of(*stanza, *unavailable);
    const bool unrecoverable = kind != UnavailableType::Unknown;
    if (unrecoverable) {
      log->info(
          "[msg:{}] Message has unrecoverable <unavailable> child (type: {}); skipping futile PDO placeholder-resend "
          "and acking directly",
          info->id, ferrule::message::debug_name(kind));
    } else {
      log->info("[msg:{}] Message has <unavailable> child (type: {}), requesting from phone via PDO", info->id,
                ferrule::message::debug_name(kind));
    }
    if (hooks->dispatch_undecryptable_once) {
      auto dispatching = hooks->dispatch_undecryptable_once(client, info, /*loud=*/true);
      static_cast<void>(co_await std::move(dispatching));
    }
    if (hooks->start_unavailable_task) {
      static_cast<void>(hooks->start_unavailable_task(client, info, stanza, unrecoverable, status_broadcast));
    }
    co_return std::nullopt;
  }

  auto sorted = sort_enc_nodes(stanza, enc_nodes, hooks->custom_handlers.get());
  for (auto& custom : sorted.custom) {
    client->runtime()->spawn(ferrule::message::receive::tasks::run_custom_enc_handler(
                                 std::move(custom.handler), client, std::move(custom.node), info, custom.enc_type),
                             "custom enc handler");
  }
  publish_failures(client, *hooks, info, sorted.failures);

  if (!sorted.session_entries.empty() && !sorted.group_entries.empty() && sorted.skmsg_first) {
    log->error(
        "[msg:{}] Protocol violation: skmsg is first in multi-enc message from {}. Expected pkmsg/msg first "
        "(containing SKDM).",
        info->id, LogJid(info->source.sender).to_string());
  }

  const bool nothing = sorted.session_entries.empty() && sorted.group_entries.empty() && sorted.bot_entries.empty();
  if (nothing && sorted.unrecognized && sorted.custom.empty()) {
    log->info("[msg:{}] All enc payloads unrecognized; transport-acking to drop from offline queue", info->id);
    if (!status_broadcast) {
      if (auto share = client->flush_scope()->track()) {
        client->runtime()->spawn(run_transport_ack(client, stanza, hooks, std::move(*share)), "enc transport ack");
      }
    }
    co_return std::nullopt;
  }

  ClassifiedMessage classified;
  classified.session_entries = std::move(sorted.session_entries);
  classified.group_entries = std::move(sorted.group_entries);
  classified.bot_entries = std::move(sorted.bot_entries);
  classified.sender = std::move(sender);
  classified.info = info;
  classified.stanza = stanza;
  classified.loud = sorted.loud;
  classified.sender_retry_count = sorted.sender_retry_count;
  co_return classified;
}

}  // namespace ferrule::message::receive::classify
