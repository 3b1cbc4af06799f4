#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid_view.h"

namespace ferrule::ferrobase::history_sync {

namespace {

using binary::Jid;
using binary::JidServer;

constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxSeconds : std::numeric_limits<std::int64_t>::min();
  return sum;
}

std::shared_ptr<const std::string> bare_text(const std::optional<Jid>& jid) {
  if (!jid) return nullptr;
  return jid->to_bare_arc_str();
}

// The chat id as a JID (the allocation-free split first, the full parser
// for the texts it does not take); none when it is not one.
std::optional<Jid> parse_chat(std::string_view chat_id) {
  if (auto viewed = binary::jid::parse_view(chat_id).to_jid()) return viewed;
  auto parsed = Jid::parse(chat_id);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

bool is_bot_chat(const Jid& chat) noexcept {
  if (chat.server == JidServer::Bot) return true;
  if (chat.server != JidServer::Pn || chat.device != 0) return false;
  const std::string_view user = chat.user;
  return user.starts_with("1313555") || user.starts_with("131655500");
}

HistoryMsgSecretSink::HistoryMsgSecretSink(MsgSecretPolicy policy, bool seed_enabled, std::int64_t now,
                                           MsgSecretRetention retention, std::optional<Jid> own_pn,
                                           std::optional<Jid> own_lid, std::size_t max_entries)
    : policy_(policy),
      seed_enabled_(seed_enabled),
      now_(now),
      retention_(retention),
      own_pn_bare_(bare_text(own_pn)),
      own_lid_bare_(bare_text(own_lid)),
      max_entries_(max_entries) {}

std::vector<SecretEntry> HistoryMsgSecretSink::into_entries() && { return std::move(entries_); }

void HistoryMsgSecretSink::reserve_more(std::size_t additional) {
  const std::size_t wanted = std::min(max_entries_, entries_.size() + std::min(additional, max_entries_));
  if (wanted > entries_.capacity()) entries_.reserve(wanted);
}

void HistoryMsgSecretSink::cache_chat(std::string_view chat_id) {
  if (chat_cached_ && chat_id == chat_id_) return;
  chat_cached_ = true;
  chat_id_.assign(chat_id);
  chat_jid_ = parse_chat(chat_id);
  chat_bare_ = chat_jid_ ? chat_jid_->to_bare_arc_str() : std::make_shared<const std::string>(chat_id);
  bot_chat_ = chat_jid_ && is_bot_chat(*chat_jid_);
  last_sender_.reset();
  last_sender_bare_.reset();
}

std::shared_ptr<const std::string> HistoryMsgSecretSink::sender_text(const Jid& sender) {
  const Jid bare = sender.to_bare();
  if (last_sender_ && *last_sender_ == bare) return last_sender_bare_;
  last_sender_bare_ = bare.to_bare_arc_str();
  last_sender_ = bare;
  return last_sender_bare_;
}

std::optional<std::int64_t> HistoryMsgSecretSink::expiry_for(MessageClass message_class,
                                                             const std::optional<std::int64_t>& timestamp) const {
  if (policy_ == MsgSecretPolicy::Full) return 0;
  const std::uint64_t period = message_class == MessageClass::Bot           ? retention_.bot
                               : message_class == MessageClass::PollOrEvent ? retention_.poll_or_event
                                                                            : retention_.text;
  const auto d = static_cast<std::int64_t>(std::min<std::uint64_t>(period, kMaxSeconds));
  const bool dated = timestamp && *timestamp > 0;
  if (dated && saturating_add(*timestamp, d) <= now_) return std::nullopt;  // already expired
  return saturating_add(dated ? *timestamp : now_, d);
}

std::size_t HistoryMsgSecretSink::add(const HistoryMessageInfo& info) {
  if (policy_ == MsgSecretPolicy::Disabled || !seed_enabled_ || info.message_secret.size() != 32) return 0;
  cache_chat(info.chat_id);

  MessageClass message_class = info.message_class;
  if (bot_chat_ || info.bot_flag) {
    message_class = MessageClass::Bot;
  } else if (policy_ == MsgSecretPolicy::BotOnly) {
    return 0;
  }
  const auto expires_at = expiry_for(message_class, info.timestamp);
  if (!expires_at) return 0;
  const std::int64_t message_ts = info.timestamp && *info.timestamp >= 0 ? *info.timestamp : 0;

  std::array<std::shared_ptr<const std::string>, 2> senders;
  if (info.from_me) {
    senders = {own_lid_bare_, own_pn_bare_};
  } else if (chat_jid_ && (chat_jid_->server == JidServer::Pn || chat_jid_->server == JidServer::Lid ||
                           chat_jid_->server == JidServer::Bot)) {
    senders = {chat_bare_, bot_chat_ ? own_lid_bare_ : nullptr};
  } else {
    const auto& text = info.key_participant ? info.key_participant : info.participant;
    if (text) {
      if (const auto sender = Jid::parse(*text)) senders[0] = sender_text(*sender);
    }
  }

  std::size_t appended = 0;
  for (auto& sender : senders) {
    if (!sender) continue;
    if (entries_.size() >= max_entries_) {
      ++dropped_;
      continue;
    }
    SecretEntry& entry = entries_.emplace_back();
    entry.chat = chat_bare_;
    entry.sender = std::move(sender);
    entry.msg_id.assign(info.message_id);
    std::copy(info.message_secret.begin(), info.message_secret.end(), entry.secret.begin());
    entry.message_ts = message_ts;
    entry.expires_at = *expires_at;
    ++appended;
  }
  return appended;
}

}  // namespace ferrule::ferrobase::history_sync
