// msg_secret_sink.h - collects the message secrets of a history-sync blob
// under the client's message-secret policy.
//
//   HistoryMsgSecretSink sink(policy, seed_enabled, now, retention, own_pn, own_lid);
//   ... scan_blob(blob, own_user, sink) hands it one message at a time ...
//   std::vector<SecretEntry> entries = std::move(sink).into_entries();
//
// Add-ons of a message (poll votes, reactions, edits, bot replies) are
// encrypted with keys derived from the parent message's 32-byte secret; a
// newly linked device learns the secrets of older messages only from its
// history. The sink decides which secrets are worth keeping, under which
// sender addresses and until when. It holds at most `max_entries` entries:
// a blob cannot make it grow without bound.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_MSG_SECRET_SINK_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_MSG_SECRET_SINK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/history_sync/history_message_info.h"

namespace ferrule::ferrobase::history_sync {

/// Which message secrets the client keeps (one byte, stored in settings).
enum class MsgSecretPolicy : std::uint8_t {
  Managed = 0,   ///< every message class; expired ones dropped; entries expire
  BotOnly = 1,   ///< only bot-related messages; expired ones dropped; entries expire
  Full = 2,      ///< every message class; never expire
  Disabled = 3,  ///< nothing is collected
};

/// How long a kept secret lives, per message class, in whole seconds.
struct MsgSecretRetention {
  std::uint64_t text = 2'592'000;           ///< ordinary messages: 30 days
  std::uint64_t poll_or_event = 7'776'000;  ///< polls and events: 90 days
  std::uint64_t bot = 2'592'000;            ///< bot-related messages: 30 days
};

/// One message secret to store.
struct SecretEntry {
  std::shared_ptr<const std::string> chat;    ///< bare chat JID text
  std::shared_ptr<const std::string> sender;  ///< bare sender JID text
  std::string msg_id;
  std::array<std::uint8_t, 32> secret{};
  std::int64_t message_ts = 0;  ///< parent message time, Unix seconds; 0 = unknown
  std::int64_t expires_at = 0;  ///< Unix seconds; 0 = never
};

/// Collects secret entries from the messages of one scan. Used from one
/// thread at a time.
class HistoryMsgSecretSink {
 public:
  /// The most entries a sink holds unless told otherwise.
  static constexpr std::size_t kDefaultMaxEntries = 262'144;

  /// `now` is the current time in Unix seconds, taken once.
  HistoryMsgSecretSink(MsgSecretPolicy policy, bool seed_enabled, std::int64_t now, MsgSecretRetention retention,
                       std::optional<binary::Jid> own_pn, std::optional<binary::Jid> own_lid,
                       std::size_t max_entries = kDefaultMaxEntries);

  /// Appends 0, 1 or 2 entries for one message; returns how many. Nothing is
  /// appended once the sink is full (see dropped()).
  std::size_t add(const HistoryMessageInfo& info);

  /// The collected entries; the sink is spent.
  [[nodiscard]] std::vector<SecretEntry> into_entries() &&;

  /// Entries collected so far.
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  /// Room reserved in the entry list.
  [[nodiscard]] std::size_t capacity() const noexcept { return entries_.capacity(); }
  /// Reserves room for `additional` more entries, never beyond max_entries.
  void reserve_more(std::size_t additional);
  /// Entries turned away because the sink was full.
  [[nodiscard]] std::size_t dropped() const noexcept { return dropped_; }
  [[nodiscard]] std::size_t max_entries() const noexcept { return max_entries_; }

 private:
  void cache_chat(std::string_view chat_id);
  [[nodiscard]] std::shared_ptr<const std::string> sender_text(const binary::Jid& sender);
  [[nodiscard]] std::optional<std::int64_t> expiry_for(MessageClass message_class,
                                                       const std::optional<std::int64_t>& timestamp) const;

  MsgSecretPolicy policy_;
  bool seed_enabled_;
  std::int64_t now_;
  MsgSecretRetention retention_;
  std::shared_ptr<const std::string> own_pn_bare_;
  std::shared_ptr<const std::string> own_lid_bare_;
  std::size_t max_entries_;
  std::size_t dropped_ = 0;
  std::vector<SecretEntry> entries_;

  // The last chat seen, so the messages of one conversation share its text.
  std::string chat_id_;
  bool chat_cached_ = false;
  std::optional<binary::Jid> chat_jid_;
  std::shared_ptr<const std::string> chat_bare_;
  bool bot_chat_ = false;
  // The last sender, for the same reason.
  std::optional<binary::Jid> last_sender_;
  std::shared_ptr<const std::string> last_sender_bare_;
};

/// Whether a chat JID is a bot chat: on the bot server, or on the user
/// server with device 0 and a user starting "1313555" or "131655500".
[[nodiscard]] bool is_bot_chat(const binary::Jid& chat) noexcept;

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_MSG_SECRET_SINK_H
