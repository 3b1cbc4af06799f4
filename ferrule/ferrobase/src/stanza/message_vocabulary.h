// message_vocabulary.h - the vocabularies of message stanzas: the attribute
// names the message reader knows, the message type, the media type of an
// encrypted payload, the poll type of a channel message and the
// group-history state.
#ifndef FERRULE_FERROBASE_SRC_STANZA_MESSAGE_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_STANZA_MESSAGE_VOCABULARY_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// An attribute name of a message stanza (closed); the ordinal indexes
/// MessageAttrIndex.
enum class MessageAttr : std::uint8_t {
  Id,
  From,
  AddressingMode,
  Participant,
  ParticipantPn,
  ParticipantLid,
  Recipient,
  SenderPn,
  SenderLid,
  Category,
  Type,
  ServerId,
  Offline,
  Sts,
  VerifiedLevel,
  VerifiedName,
  PeerRecipientPn,
  Notify,
  T,
  Edit,
};

template <>
struct VocabularyTable<MessageAttr> {
  static constexpr std::string_view kTypeName = "MessageAttr";
  static constexpr std::array<std::string_view, 20> kTexts = {
      "id",
      "from",
      "addressing_mode",
      "participant",
      "participant_pn",
      "participant_lid",
      "recipient",
      "sender_pn",
      "sender_lid",
      "category",
      "type",
      "server_id",
      "offline",
      "sts",
      "verified_level",
      "verified_name",
      "peer_recipient_pn",
      "notify",
      "t",
      "edit",
  };
};
static_assert(to_text(MessageAttr::Edit) == "edit" &&
              ordinal(MessageAttr::Edit) + 1 == VocabularyTable<MessageAttr>::kTexts.size());

/// The named values of a message stanza's "type" attribute.
enum class MessageStanzaTypeName : std::uint8_t {
  Text,
  Media,
  MediaNotify,
  Pay,
  Poll,
  Reaction,
  Event,
  Other
};

template <>
struct VocabularyTable<MessageStanzaTypeName> {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "text", "media", "medianotify", "pay", "poll", "reaction", "event",
  };
};
static_assert(to_text(MessageStanzaTypeName::Event) == "event" &&
              ordinal(MessageStanzaTypeName::Event) + 1 ==
                  VocabularyTable<MessageStanzaTypeName>::kTexts.size());
static_assert(OpenVocabularyName<MessageStanzaTypeName>);

/// A message stanza's "type" attribute (open).
using MessageStanzaType = OpenVocabulary<MessageStanzaTypeName>;

/// The named values of an "enc" node's "mediatype" attribute.
enum class EncMediaTypeName : std::uint8_t {
  Image,
  Video,
  Ptv,
  Audio,
  Ptt,
  Location,
  Vcard,
  Document,
  Url,
  Call,
  Gif,
  Future,
  ContactArray,
  LiveLocation,
  ProfilePic,
  Sticker,
  StickerPack,
  Hsm,
  ProductImage,
  Template,
  MdAppState,
  MdHistorySync,
  List,
  ListResponse,
  Button,
  ButtonResponse,
  Order,
  Product,
  NativeFlowResponse,
  GroupHistory,
  Other,
};

template <>
struct VocabularyTable<EncMediaTypeName> {
  static constexpr std::array<std::string_view, 30> kTexts = {
      "image",
      "video",
      "ptv",
      "audio",
      "ptt",
      "location",
      "vcard",
      "document",
      "url",
      "call",
      "gif",
      "future",
      "contact_array",
      "livelocation",
      "profile_pic",
      "sticker",
      "sticker_pack",
      "hsm",
      "product_image",
      "template",
      "md_app_state",
      "md_history_sync",
      "list",
      "list_response",
      "button",
      "button_response",
      "order",
      "product",
      "native_flow_response",
      "group_history",
  };
};
static_assert(to_text(EncMediaTypeName::GroupHistory) == "group_history" &&
              ordinal(EncMediaTypeName::GroupHistory) + 1 ==
                  VocabularyTable<EncMediaTypeName>::kTexts.size());
static_assert(OpenVocabularyName<EncMediaTypeName>);

/// An "enc" node's "mediatype" attribute (open).
using EncMediaType = OpenVocabulary<EncMediaTypeName>;

/// The "polltype" attribute of a channel message (closed); readers treat a
/// parse error as an absent poll type.
enum class PollType : std::uint8_t { Creation, QuizCreation, Vote, ResultSnapshot, Edit };

template <>
struct VocabularyTable<PollType> {
  static constexpr std::string_view kTypeName = "PollType";
  static constexpr std::array<std::string_view, 5> kTexts = {
      "creation", "quiz_creation", "vote", "result_snapshot", "edit",
  };
};
static_assert(to_text(PollType::Edit) == "edit" &&
              ordinal(PollType::Edit) + 1 == VocabularyTable<PollType>::kTexts.size());

/// The "group_history_sent_state" attribute (closed); readers treat a parse
/// error as an absent state.
enum class GroupHistorySentState : std::uint8_t { HistoryNotSent, HistorySent, NoticeSent };

template <>
struct VocabularyTable<GroupHistorySentState> {
  static constexpr std::string_view kTypeName = "GroupHistorySentState";
  static constexpr std::array<std::string_view, 3> kTexts = {
      "HISTORY_NOT_SENT",
      "HISTORY_SENT",
      "NOTICE_SENT",
  };
};
static_assert(to_text(GroupHistorySentState::NoticeSent) == "NOTICE_SENT" &&
              ordinal(GroupHistorySentState::NoticeSent) + 1 ==
                  VocabularyTable<GroupHistorySentState>::kTexts.size());

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_MESSAGE_VOCABULARY_H
