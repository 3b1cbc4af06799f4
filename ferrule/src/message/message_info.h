// message_info.h - the record of one received message: where it comes from
// (chat, sender and the sender's other address, the own-account flag), its
// id and time, the sender's push name, and the metadata the <message>
// stanza carries in its attributes and in its <meta>, <reporting>, <bot>,
// <verified_name> and <participants> children.
//
//   auto info = MessageInfo::from_stanza(stanza, own_pn, own_lid, clock.system_now());
//   if (!info) log->warn("... {}", info.error().message());
//
// The record is parsed once per stanza and then shared read-only by every
// stage of the receive path.
#ifndef FERRULE_SRC_MESSAGE_MESSAGE_INFO_H
#define FERRULE_SRC_MESSAGE_MESSAGE_INFO_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/stanza/edit_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"
#include "ferrule/src/message/edit_attribute.h"
#include "ferrule/src/message/message_source.h"

namespace ferrule::ferrobase::binary {
struct Node;
}  // namespace ferrule::ferrobase::binary
namespace ferrule::ferrobase::stanza {
struct VerifiedName;
}  // namespace ferrule::ferrobase::stanza

namespace ferrule::message {

/// How long a status update stays visible.
inline constexpr std::chrono::seconds kStatusLifetime{86'400};

/// The smallest and largest "server_id" kept; anything else reads as 0.
inline constexpr std::uint32_t kMinServerId = 99;
inline constexpr std::uint32_t kMaxServerId = 2'147'476'647;

/// The "addressing_mode" of a message stanza.
enum class AddressingMode : std::uint8_t { Pn, Lid };

/// The <meta> and <reporting> children of a message stanza.
struct MessageMetaInfo {
  std::optional<std::string> target_id;
  std::optional<std::string> content_type;
  std::optional<std::string> appdata;
  std::optional<ferrobase::binary::Jid> target_sender_jid;
  std::optional<ferrobase::binary::Jid> target_chat_jid;
  std::optional<std::string> thread_msg_id;
  std::optional<ferrobase::binary::Jid> thread_msg_sender_jid;
  /// "polltype", read only for a message of type "poll".
  std::optional<ferrobase::stanza::PollType> poll_type;
  std::optional<std::vector<std::uint8_t>> reporting_tag;
  std::optional<std::vector<std::uint8_t>> reporting_token;
  /// The reporting token's "v"; 1 when absent or unparsable.
  std::optional<std::uint64_t> reporting_token_version;

  friend bool operator==(const MessageMetaInfo&, const MessageMetaInfo&) = default;
};

/// The <bot> child of a message stanza (a streamed bot answer).
struct BotInfo {
  std::optional<ferrobase::stanza::BotEditType> edit_type;
  std::optional<std::string> edit_target_id;
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> edit_sender_timestamp;

  friend bool operator==(const BotInfo&, const BotInfo&) = default;
};

/// Why a message stanza could not be read into a MessageInfo.
class MessageInfoError {
 public:
  enum class Kind : std::uint8_t { MissingAttr, Jid, EmptyId };

  [[nodiscard]] static MessageInfoError missing_attr(std::string_view name) {
    return MessageInfoError(Kind::MissingAttr, std::string(name));
  }
  /// `text`: the JID parser's message.
  [[nodiscard]] static MessageInfoError jid(std::string text) { return MessageInfoError(Kind::Jid, std::move(text)); }
  [[nodiscard]] static MessageInfoError empty_id() { return MessageInfoError(Kind::EmptyId, {}); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The attribute name (MissingAttr) or the parser's message (Jid).
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  /// "Missing required attribute: {}", "JID parsing error: {}", or
  /// "message stanza has an empty required 'id' attribute".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const MessageInfoError&, const MessageInfoError&) = default;

 private:
  MessageInfoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

/// What the client knows about a received message besides its content.
struct MessageInfo {
  /// chat, sender, is_from_me, is_group; `peer` is the sender under the
  /// other addressing scheme (phone number vs LID) when the stanza names it.
  MessageSource source;
  std::string id;
  /// The time the message was sent, as the stanza says.
  std::chrono::system_clock::time_point timestamp;
  std::string push_name;

  /// "recipient": only for a direct message from one of the own devices.
  std::optional<ferrobase::binary::Jid> recipient;
  /// The "participant" of a broadcast-list message (not the status address).
  std::optional<ferrobase::binary::Jid> list_owner;
  /// Broadcast server only: the <participants>/<to> "jid"s, in order.
  std::vector<ferrobase::binary::Jid> broadcast_recipients;
  std::optional<AddressingMode> addressing_mode;
  /// "category" when present and non-empty ("peer" for the account's own
  /// peer messages).
  std::optional<std::string> category;
  /// "type"; an unknown text (also the empty one) is kept as Other.
  std::optional<ferrobase::stanza::MessageStanzaType> message_type;
  /// "server_id" within [kMinServerId, kMaxServerId], else 0.
  std::uint32_t server_id = 0;
  /// The stanza came from the server's offline queue ("offline" present).
  bool offline = false;
  std::optional<std::uint64_t> sts;
  std::optional<std::string> verified_level;
  std::optional<std::uint64_t> verified_name;
  /// The first <verified_name> child, read (certificate details included).
  std::shared_ptr<const ferrobase::stanza::VerifiedName> verified_name_certificate;
  std::optional<ferrobase::binary::Jid> peer_recipient_pn;
  EditAttribute edit;
  /// <meta>/<reporting>; null when the stanza has neither.
  std::shared_ptr<const MessageMetaInfo> meta;
  /// <bot>; null when absent.
  std::shared_ptr<const BotInfo> bot_info;
  /// The "mediatype" of the first <enc> that names one (set by the
  /// classification before the record is shared).
  std::optional<ferrobase::stanza::EncMediaType> media_type;

  /// Reads a <message> stanza. `own_pn` is the account's phone-number JID
  /// (an empty JID when it has none) and `own_lid` its LID. `now` replaces
  /// a "t" outside the representable range. Hard errors: a missing `id`,
  /// `from` or (group and broadcast) `participant`; an unparsable `from`,
  /// `participant` or own-message `recipient`; an empty `id`. Everything
  /// else malformed falls back as documented on each field.
  ///
  /// The message counts as the account's own only when its sender (the
  /// `from` of a direct message, the `participant` otherwise) is on the
  /// own phone number's address family (user or hosted server) with the
  /// own phone-number user, or on the LID family (lid or hosted.lid) with
  /// the own LID user: the same digits on another server are someone else.
  [[nodiscard]] static std::expected<MessageInfo, MessageInfoError> from_stanza(
      const ferrobase::binary::Node& stanza, const ferrobase::binary::Jid& own_pn,
      const std::optional<ferrobase::binary::Jid>& own_lid, std::chrono::system_clock::time_point now);

  /// The "category" is "peer".
  [[nodiscard]] bool is_peer_category() const noexcept { return category && *category == "peer"; }

  /// True for a status update (status broadcast chat) older than a day at
  /// `now`: more than 86,400 s, so exactly one day is still current. Any
  /// other chat is never expired. `now` comes from the client's clock.
  [[nodiscard]] bool is_expired_status(std::chrono::system_clock::time_point now) const noexcept;
};

/// Whether `jid` is the account's own address: its user on the own phone
/// number's family (user or hosted server) or on the own LID's family (lid
/// or hosted.lid server), with the same integrator. Device and agent are
/// not compared. An empty `own_pn` user matches nothing.
[[nodiscard]] bool is_own_address(const ferrobase::binary::Jid& jid, const ferrobase::binary::Jid& own_pn,
                                  const std::optional<ferrobase::binary::Jid>& own_lid) noexcept;

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_MESSAGE_INFO_H
