// stanza_kinds.h - the tags of top-level stanzas, the types of notification
// stanzas and the child tags of info bulletin ("ib") stanzas.
#ifndef FERRULE_FERROBASE_SRC_STANZA_STANZA_KINDS_H
#define FERRULE_FERROBASE_SRC_STANZA_STANZA_KINDS_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// The tag of a top-level stanza (closed). Callers keep sets of ordinals.
enum class StanzaTag : std::uint8_t {
  Ack,
  Call,
  Chatstate,
  Error,
  Failure,
  Ib,
  Iq,
  Message,
  Notification,
  Presence,
  Receipt,
  Status,
  StreamError,
  Success,
  XmlStreamEnd,
};

template <>
struct VocabularyTable<StanzaTag> {
  static constexpr std::string_view kTypeName = "StanzaTag";
  static constexpr std::array<std::string_view, 15> kTexts = {
      "ack",          "call",     "chatstate", "error",  "failure",      "ib",      "iq",           "message",
      "notification", "presence", "receipt",   "status", "stream:error", "success", "xmlstreamend",
  };
};
static_assert(to_text(StanzaTag::XmlStreamEnd) == "xmlstreamend" &&
              ordinal(StanzaTag::XmlStreamEnd) + 1 == VocabularyTable<StanzaTag>::kTexts.size());

/// The "type" attribute of a notification stanza (closed).
enum class NotificationType : std::uint8_t {
  AccountSync,
  Business,
  CompanionRegRefresh,
  Contacts,
  CrscContinuation,
  Devices,
  DigitalCommerceSubscription,
  DisappearingMode,
  Encrypt,
  ZbUpdate,
  Hosted,
  LinkCodeCompanionReg,
  MediaRetry,
  Mex,
  Newsletter,
  PasskeyPrologueRequest,
  Pay,
  Picture,
  PrivacyToken,
  Psa,
  Registration,
  Server,
  ServerSync,
  Status,
  GroupV2,
  Growth,
  Waffle,
};

template <>
struct VocabularyTable<NotificationType> {
  static constexpr std::string_view kTypeName = "NotificationType";
  static constexpr std::array<std::string_view, 27> kTexts = {
      "account_sync",
      "business",
      "companion_reg_refresh",
      "contacts",
      "crsc_continuation",
      "devices",
      "digital_commerce_subscription",
      "disappearing_mode",
      "encrypt",
      "zb:update",
      "hosted",
      "link_code_companion_reg",
      "mediaretry",
      "mex",
      "newsletter",
      "passkey_prologue_request",
      "pay",
      "picture",
      "privacy_token",
      "psa",
      "registration",
      "server",
      "server_sync",
      "status",
      "w:gp2",
      "w:growth",
      "waffle",
  };
};
static_assert(to_text(NotificationType::Waffle) == "waffle" &&
              ordinal(NotificationType::Waffle) + 1 == VocabularyTable<NotificationType>::kTexts.size());

/// The tag of a child of an info bulletin stanza (closed). "unknown" is an
/// ordinary member; a text in no row is still an error.
enum class InfoBulletinType : std::uint8_t {
  Dirty,
  EdgeRouting,
  Offline,
  OfflinePreview,
  Tos,
  ThreadMetadata,
  ClientExpiration,
  PriorityOfflineComplete,
  RecoveryNonce,
  Unknown,
};

template <>
struct VocabularyTable<InfoBulletinType> {
  static constexpr std::string_view kTypeName = "InfoBulletinType";
  static constexpr std::array<std::string_view, 10> kTexts = {
      "dirty",
      "edge_routing",
      "offline",
      "offline_preview",
      "tos",
      "thread_metadata",
      "client_expiration",
      "priority_offline_complete",
      "recovery_nonce",
      "unknown",
  };
};
static_assert(to_text(InfoBulletinType::Unknown) == "unknown" &&
              ordinal(InfoBulletinType::Unknown) + 1 == VocabularyTable<InfoBulletinType>::kTexts.size());

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_STANZA_KINDS_H
