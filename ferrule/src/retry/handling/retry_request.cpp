#include "ferrule/src/retry/handling/retry_request.h"

#include <charconv>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/message/bot_jid.h"

namespace ferrule::retry::handling {

namespace {

std::shared_ptr<spdlog::logger> request_log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

/// The attribute `key` as a JID; none when absent or not a JID.
std::optional<Jid> request_jid_attr(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* jid = value->jid()) return *jid;
  if (const auto* text = value->string()) {
    auto parsed = Jid::parse(text->view());
    if (parsed) return std::move(*parsed);
  }
  return std::nullopt;
}

bool same_user_part(const Jid& jid, std::optional<std::string_view> own) {
  return own.has_value() && jid.user.view() == *own;
}

}  // namespace

std::string_view to_text(RetransmitClass kind) noexcept {
  switch (kind) {
    case RetransmitClass::Direct:
      return "Direct";
    case RetransmitClass::Group:
      return "Group";
    case RetransmitClass::Status:
      return "Status";
    case RetransmitClass::Broadcast:
      return "Broadcast";
  }
  return "Direct";
}

bool is_user_jid(const Jid& jid) noexcept {
  switch (jid.server) {
    case JidServer::Pn:
    case JidServer::Lid:
    case JidServer::Hosted:
    case JidServer::HostedLid:
    case JidServer::Bot:
      return true;
    default:
      return false;
  }
}

bool is_status_broadcast(const Jid& jid) noexcept {
  return jid.server == JidServer::Broadcast && jid.user.view() == "status";
}

std::optional<RetryReceiptSource> receipt_source(const Node& receipt) {
  auto from = request_jid_attr(receipt, "from");
  if (!from) return std::nullopt;
  RetryReceiptSource source;
  source.chat = *from;
  auto participant = request_jid_attr(receipt, "participant");
  source.sender = participant ? std::move(*participant) : std::move(*from);
  source.offline = receipt.attrs.find("offline") != nullptr;
  return source;
}

std::optional<RetryRequest> parse_retry_request(const RetryReceiptSource& source, const Node& receipt,
                                                std::optional<std::string_view> own_pn_user,
                                                std::optional<std::string_view> own_lid_user) {
  const Jid& from = source.chat;
  RetryRequest request;
  if (from.server == JidServer::Group || from.server == JidServer::Broadcast) {
    auto participant = request_jid_attr(receipt, "participant");
    request.bot_primary = from.server == JidServer::Group && participant &&
                          participant->server == JidServer::Bot && participant->device == 0;
    request.requester = participant ? std::move(*participant) : source.sender;
    request.is_bot = ferrule::message::is_bot_jid(request.requester);
    request.chat = from;
    request.sender = from;
    request.recipient = request_jid_attr(receipt, "recipient");
    return request;
  }
  request.recipient = request_jid_attr(receipt, "recipient");
  request.is_bot = ferrule::message::is_bot_jid(from);
  if (same_user_part(from, own_pn_user) || same_user_part(from, own_lid_user)) {
    if (!request.recipient) {
      request_log()->warn("Ignoring peer device retry without recipient attr");
      return std::nullopt;
    }
    request.chat = request.recipient->to_bare();
  } else if (request.is_bot && request.recipient) {
    // A bot may ask again only for the messages of its own chat: taking
    // the recipient it names as the chat would let any bot address have
    // a message to any contact encrypted for itself.
    if (request.recipient->user.view() != from.user.view()) {
      request_log()->warn("Ignoring bot retry from {} naming another chat as recipient ({})",
                          ferrule::handlers::redacted_jid(from),
                          ferrule::handlers::redacted_jid(*request.recipient));
      return std::nullopt;
    }
    request.chat = request.recipient->to_bare();
  } else {
    request.chat = from.to_bare();
  }
  request.requester = (from.device != 0 || from.agent != 0) ? from : request.chat;
  request.sender = from;
  request.bot_primary = from.server == JidServer::Bot && from.device == 0;
  return request;
}

std::expected<RetransmitClass, std::string> validate_retransmission(const Jid& chat, const Jid& requester,
                                                                    std::string_view message_id, std::uint8_t count,
                                                                    const std::optional<Jid>& recipient) {
  if (chat.user.view().empty() || requester.user.view().empty()) {
    return std::unexpected(std::string("retransmission JIDs must not be empty"));
  }
  if (message_id.empty()) return std::unexpected(std::string("retransmission message ID must not be empty"));
  if (count == 0 || count > kRetryAttemptLimit - 1) {
    return std::unexpected("retry count must be in 1.." + std::to_string(kRetryAttemptLimit));
  }
  if (!is_user_jid(requester)) return std::unexpected(std::string("retransmission requester must be a user device JID"));
  RetransmitClass kind = RetransmitClass::Direct;
  const bool pn_or_lid = requester.server == JidServer::Pn || requester.server == JidServer::Lid;
  if (is_user_jid(chat)) {
    if (recipient && (!is_user_jid(*recipient) || recipient->user.view().empty())) {
      return std::unexpected(std::string("retransmission recipient must be a user JID"));
    }
    return RetransmitClass::Direct;
  }
  if (chat.server == JidServer::Group) {
    kind = RetransmitClass::Group;
  } else if (is_status_broadcast(chat)) {
    if (!pn_or_lid) return std::unexpected(std::string("status retransmission requester must be a PN or LID device"));
    kind = RetransmitClass::Status;
  } else if (chat.server == JidServer::Broadcast) {
    if (!pn_or_lid) {
      return std::unexpected(std::string("broadcast retransmission requester must be a PN or LID device"));
    }
    kind = RetransmitClass::Broadcast;
  } else {
    return std::unexpected(std::string("unsupported retransmission chat class"));
  }
  if (recipient) return std::unexpected(std::string("recipient is only valid for direct retransmissions"));
  return kind;
}

std::string in_flight_key(const Jid& chat, std::string_view message_id, const Jid& requester) {
  std::string key = chat.to_string();
  key += ':';
  key += message_id;
  key += ':';
  requester.append_to(key);
  return key;
}

std::uint8_t retry_count_of(const Node& retry) {
  const auto text = retry.attr_str("count");
  if (!text) return 1;
  std::string_view digits = text->view();
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 1;
  unsigned value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || value > 255) return 1;
  return static_cast<std::uint8_t>(value);
}

std::optional<std::uint32_t> registration_id_of(const Node& receipt) {
  const auto* registration = ferrule::ferrobase::binary::child_by_tag(receipt, "registration");
  if (registration == nullptr || !registration->content) return std::nullopt;
  const auto* bytes = std::get_if<ferrule::ferrobase::binary::Bytes>(&*registration->content);
  if (bytes == nullptr || bytes->empty() || bytes->size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (const auto byte : *bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace ferrule::retry::handling
