#include "ferrule/src/message/message_info.h"

#include <limits>
#include <utility>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/src/stanza/message_attr_index.h"
#include "ferrule/ferrobase/src/stanza/verified_name.h"

namespace ferrule::message {

namespace {

using ferrobase::binary::AttrValue;
using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;
using ferrobase::binary::Node;
using ferrobase::stanza::MessageAttr;

/// Bot answer timestamps above this many milliseconds are not dates.
constexpr std::uint64_t kMaxBotTimestampMs = 185'480'451'503'999'999ULL;

/// The known attributes of one owned stanza, indexed in one pass. Soft
/// failures of the optional reads are not collected: they only make the
/// value read as absent.
class MessageAttrs {
 public:
  explicit MessageAttrs(const Node& node) : node_(node) {
    const auto items = node.attrs.items();
    for (std::size_t i = 0; i < items.size(); ++i) index_.offer(items[i].key.view(), i);
  }

  [[nodiscard]] const AttrValue* value(MessageAttr slot) const noexcept {
    const auto position = index_.position(slot);
    return position ? &node_.attrs[*position].value : nullptr;
  }

  /// The slot's text: a text value as it is, a JID value in its text form.
  [[nodiscard]] std::optional<std::string> text(MessageAttr slot) const {
    const auto* found = value(slot);
    if (found == nullptr) return std::nullopt;
    if (const auto* text = found->string()) return std::string(text->view());
    return found->to_string();
  }

  [[nodiscard]] std::optional<Jid> optional_jid(MessageAttr slot) const {
    const auto* found = value(slot);
    if (found == nullptr) return std::nullopt;
    return jid_of(*found);
  }

  [[nodiscard]] std::optional<std::uint64_t> optional_u64(MessageAttr slot) const {
    const auto text_value = text(slot);
    if (!text_value) return std::nullopt;
    const auto parsed = ferrobase::binary::parse_decimal_u64(*text_value);
    if (!parsed) return std::nullopt;
    return *parsed;
  }

  [[nodiscard]] std::expected<Jid, MessageInfoError> required_jid(MessageAttr slot) const {
    const auto* found = value(slot);
    if (found == nullptr) return std::unexpected(MessageInfoError::missing_attr(to_text(slot)));
    if (const auto* jid = found->jid()) return *jid;
    auto parsed = Jid::parse(found->string()->view());
    if (!parsed) return std::unexpected(MessageInfoError::jid(parsed.error().to_string()));
    return std::move(*parsed);
  }

  static std::optional<Jid> jid_of(const AttrValue& value) {
    if (const auto* jid = value.jid()) return *jid;
    auto parsed = Jid::parse(value.string()->view());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

 private:
  const Node& node_;
  ferrobase::stanza::MessageAttrIndex index_;
};

/// A named attribute of a child node as text (JID values formatted).
std::optional<std::string> child_text(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = value->string()) return std::string(text->view());
  return value->to_string();
}

std::optional<Jid> child_jid(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  return MessageAttrs::jid_of(*value);
}

std::optional<std::uint64_t> child_u64(const Node& node, std::string_view key) {
  const auto text = child_text(node, key);
  if (!text) return std::nullopt;
  const auto parsed = ferrobase::binary::parse_decimal_u64(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::vector<std::uint8_t>> child_bytes(const Node& node) {
  if (!node.content) return std::nullopt;
  if (const auto* bytes = std::get_if<ferrobase::binary::Bytes>(&*node.content)) return *bytes;
  return std::nullopt;
}

bool is_pn_family(JidServer server) noexcept { return server == JidServer::Pn || server == JidServer::Hosted; }
bool is_lid_family(JidServer server) noexcept { return server == JidServer::Lid || server == JidServer::HostedLid; }

/// Whole seconds since 1970 as a time point, or none outside the range
/// system_clock represents.
std::optional<std::chrono::system_clock::time_point> time_of_seconds(std::int64_t seconds) {
  using Rep = std::chrono::system_clock::duration::rep;
  constexpr auto kTicksPerSecond = std::chrono::system_clock::period::den / std::chrono::system_clock::period::num;
  constexpr Rep kMaxSeconds = std::numeric_limits<Rep>::max() / kTicksPerSecond;
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

EditAttribute edit_of(std::optional<std::string> text) {
  EditAttribute edit;
  if (!text || text->empty()) return edit;
  using Name = ferrobase::stanza::EditKindName;
  const auto kind = ferrobase::stanza::EditKind::parse(*text);
  switch (kind.value()) {
    case Name::Empty: edit.kind = EditAttribute::Kind::Empty; break;
    case Name::MessageEdit: edit.kind = EditAttribute::Kind::MessageEdit; break;
    case Name::PinInChat: edit.kind = EditAttribute::Kind::PinInChat; break;
    case Name::AdminEdit: edit.kind = EditAttribute::Kind::AdminEdit; break;
    case Name::SenderRevoke: edit.kind = EditAttribute::Kind::SenderRevoke; break;
    case Name::AdminRevoke: edit.kind = EditAttribute::Kind::AdminRevoke; break;
    case Name::Other:
      edit.kind = EditAttribute::Kind::Other;
      edit.other = std::move(*text);
      break;
  }
  return edit;
}

std::shared_ptr<const MessageMetaInfo> meta_of(const Node& stanza, bool is_poll) {
  const auto* meta_node = ferrobase::binary::child_by_tag(stanza, "meta");
  const auto* reporting = ferrobase::binary::child_by_tag(stanza, "reporting");
  if (meta_node == nullptr && reporting == nullptr) return nullptr;
  auto meta = std::make_shared<MessageMetaInfo>();
  if (meta_node != nullptr) {
    meta->target_id = child_text(*meta_node, "target_id");
    meta->content_type = child_text(*meta_node, "content_type");
    meta->appdata = child_text(*meta_node, "appdata");
    meta->target_sender_jid = child_jid(*meta_node, "target_sender_jid");
    meta->target_chat_jid = child_jid(*meta_node, "target_chat_jid");
    meta->thread_msg_id = child_text(*meta_node, "thread_msg_id");
    meta->thread_msg_sender_jid = child_jid(*meta_node, "thread_msg_sender_jid");
    if (is_poll) {
      if (const auto poll = child_text(*meta_node, "polltype")) {
        meta->poll_type = ferrobase::stanza::find_text<ferrobase::stanza::PollType>(*poll);
      }
    }
  }
  if (reporting != nullptr) {
    if (const auto* tag = ferrobase::binary::child_by_tag(*reporting, "reporting_tag")) {
      meta->reporting_tag = child_bytes(*tag);
    }
    if (const auto* token = ferrobase::binary::child_by_tag(*reporting, "reporting_token")) {
      meta->reporting_token = child_bytes(*token);
      meta->reporting_token_version = child_u64(*token, "v").value_or(1);
    }
  }
  return meta;
}

std::shared_ptr<const BotInfo> bot_of(const Node& stanza) {
  const auto* bot = ferrobase::binary::child_by_tag(stanza, "bot");
  if (bot == nullptr) return nullptr;
  auto info = std::make_shared<BotInfo>();
  if (const auto edit = child_text(*bot, "edit")) {
    info->edit_type = ferrobase::stanza::find_text<ferrobase::stanza::BotEditType>(*edit);
  }
  info->edit_target_id = child_text(*bot, "edit_target_id");
  if (const auto millis = child_u64(*bot, "sender_timestamp_ms"); millis && *millis <= kMaxBotTimestampMs) {
    info->edit_sender_timestamp =
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(static_cast<std::int64_t>(*millis)));
  }
  return info;
}

}  // namespace

std::string MessageInfoError::message() const {
  switch (kind_) {
    case Kind::MissingAttr: return "Missing required attribute: " + detail_;
    case Kind::Jid: return "JID parsing error: " + detail_;
    case Kind::EmptyId: return "message stanza has an empty required 'id' attribute";
  }
  return {};
}

bool is_own_address(const Jid& jid, const Jid& own_pn, const std::optional<Jid>& own_lid) noexcept {
  if (!own_pn.user.view().empty() && is_pn_family(jid.server) && jid.user.view() == own_pn.user.view() &&
      jid.integrator == own_pn.integrator) {
    return true;
  }
  return own_lid && !own_lid->user.view().empty() && is_lid_family(jid.server) &&
         jid.user.view() == own_lid->user.view() && jid.integrator == own_lid->integrator;
}

std::expected<MessageInfo, MessageInfoError> MessageInfo::from_stanza(const Node& stanza, const Jid& own_pn,
                                                                      const std::optional<Jid>& own_lid,
                                                                      std::chrono::system_clock::time_point now) {
  const MessageAttrs attrs(stanza);
  MessageInfo info;

  // The id first: a stanza without one fails before its sender is read.
  auto id = attrs.text(MessageAttr::Id);
  if (!id) return std::unexpected(MessageInfoError::missing_attr("id"));
  if (id->empty()) return std::unexpected(MessageInfoError::empty_id());
  info.id = std::move(*id);

  auto from = attrs.required_jid(MessageAttr::From);
  if (!from) return std::unexpected(std::move(from.error()));
  if (const auto mode = attrs.text(MessageAttr::AddressingMode)) {
    if (*mode == "pn") info.addressing_mode = AddressingMode::Pn;
    if (*mode == "lid") info.addressing_mode = AddressingMode::Lid;
  }

  auto& source = info.source;
  switch (from->server) {
    case JidServer::Group: {
      auto participant = attrs.required_jid(MessageAttr::Participant);
      if (!participant) return std::unexpected(std::move(participant.error()));
      if (info.addressing_mode == AddressingMode::Pn) source.peer = attrs.optional_jid(MessageAttr::ParticipantLid);
      if (info.addressing_mode == AddressingMode::Lid) source.peer = attrs.optional_jid(MessageAttr::ParticipantPn);
      source.is_from_me = is_own_address(*participant, own_pn, own_lid);
      source.sender = std::move(*participant);
      source.chat = *from;
      source.is_group = true;
      break;
    }
    case JidServer::Broadcast: {
      auto participant = attrs.required_jid(MessageAttr::Participant);
      if (!participant) return std::unexpected(std::move(participant.error()));
      if (is_pn_family(participant->server)) source.peer = attrs.optional_jid(MessageAttr::ParticipantLid);
      if (is_lid_family(participant->server)) source.peer = attrs.optional_jid(MessageAttr::ParticipantPn);
      source.is_from_me = is_own_address(*participant, own_pn, own_lid);
      if (from->user.view() != "status") info.list_owner = *participant;
      source.sender = std::move(*participant);
      source.chat = *from;
      source.is_group = true;
      break;
    }
    default: {
      if (is_own_address(*from, own_pn, own_lid)) {
        source.is_from_me = true;
        if (attrs.value(MessageAttr::Recipient) != nullptr) {
          auto recipient = attrs.required_jid(MessageAttr::Recipient);
          if (!recipient) return std::unexpected(std::move(recipient.error()));
          info.recipient = std::move(*recipient);
        }
        source.chat = info.recipient ? info.recipient->to_bare() : from->to_bare();
        if (from->server == JidServer::Pn) {
          if (own_lid) source.peer = *own_lid;
        } else if (from->server == JidServer::Lid) {
          if (!own_pn.user.view().empty()) source.peer = own_pn;
        }
      } else {
        source.peer = from->server == JidServer::Lid ? attrs.optional_jid(MessageAttr::SenderPn)
                                                     : attrs.optional_jid(MessageAttr::SenderLid);
        source.chat = from->to_bare();
      }
      source.sender = *from;
      break;
    }
  }

  // Broadcast lists name their recipients under <participants>.
  if (from->server == JidServer::Broadcast) {
    if (const auto* participants = ferrobase::binary::child_by_tag(stanza, "participants")) {
      if (const auto* children = participants->children()) {
        for (const auto& child : *children) {
          if (child.tag.view() != "to") continue;
          if (auto jid = child_jid(child, "jid")) info.broadcast_recipients.push_back(std::move(*jid));
        }
      }
    }
  }

  if (auto category = attrs.text(MessageAttr::Category); category && !category->empty()) {
    info.category = std::move(*category);
  }
  if (const auto type = attrs.text(MessageAttr::Type)) {
    info.message_type = ferrobase::stanza::MessageStanzaType::parse(*type);
  }
  if (const auto server_id = attrs.optional_u64(MessageAttr::ServerId);
      server_id && *server_id >= kMinServerId && *server_id <= kMaxServerId) {
    info.server_id = static_cast<std::uint32_t>(*server_id);
  }
  info.offline = attrs.value(MessageAttr::Offline) != nullptr;
  constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;
  if (const auto sts = attrs.optional_u64(MessageAttr::Sts); sts && *sts < kSignedLimit) info.sts = *sts;
  info.verified_level = attrs.text(MessageAttr::VerifiedLevel);
  if (const auto name = attrs.optional_u64(MessageAttr::VerifiedName); name && *name < kSignedLimit) {
    info.verified_name = *name;
  }
  if (const auto* certificate = ferrobase::binary::child_by_tag(stanza, "verified_name")) {
    info.verified_name_certificate =
        std::make_shared<const ferrobase::stanza::VerifiedName>(ferrobase::stanza::VerifiedName::from_node(certificate->as_ref()));
  }
  info.peer_recipient_pn = attrs.optional_jid(MessageAttr::PeerRecipientPn);
  if (source.chat.server == JidServer::Newsletter) {
    source.chat.device = 0;
    source.chat.agent = 0;
  }

  // "t": a missing or malformed value reads as 0 seconds.
  std::int64_t seconds = 0;
  if (const auto t = attrs.text(MessageAttr::T)) {
    if (const auto parsed = ferrobase::binary::parse_decimal_i64(*t)) seconds = *parsed;
  }
  info.timestamp = time_of_seconds(seconds).value_or(now);

  const bool is_poll = info.message_type && *info.message_type == ferrobase::stanza::MessageStanzaTypeName::Poll;
  info.meta = meta_of(stanza, is_poll);
  info.bot_info = bot_of(stanza);

  info.push_name = attrs.text(MessageAttr::Notify).value_or(std::string());
  info.edit = edit_of(attrs.text(MessageAttr::Edit));
  return info;
}

bool MessageInfo::is_expired_status(std::chrono::system_clock::time_point now) const noexcept {
  if (!is_status_broadcast(source.chat)) return false;
  // Older than the lifetime, strictly; written as a comparison with a
  // shifted `now` so that a wild timestamp from the network cannot overflow
  // the subtraction.
  return timestamp < now - kStatusLifetime;
}

}  // namespace ferrule::message
