// receipt_vocabulary.h - the type of a receipt stanza, as the client writes
// it in the "type" attribute of a receipt it sends, and the type of a
// channel (newsletter) message as its "type" attribute names it. Both are
// open: any other text is kept unchanged as Other.
//
//   to_text(ReceiptTypeName::ReadSelf)                  -> "read-self"
//   NewsletterMessageType::parse("Poll").is_other()     -> true (case matters)
#ifndef FERRULE_FERROBASE_SRC_STANZA_RECEIPT_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_STANZA_RECEIPT_VOCABULARY_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// The named receipt types, in declaration order.
enum class ReceiptTypeName : std::uint8_t {
  Delivered,
  Sent,
  Sender,
  Retry,
  EncRekeyRetry,
  Read,
  ReadSelf,
  Played,
  PlayedSelf,
  ServerError,
  Inactive,
  PeerMsg,
  HistorySync,
  Other,
};

template <>
struct VocabularyTable<ReceiptTypeName> {
  static constexpr std::array<std::string_view, 13> kTexts = {
      "delivery", "sent",        "sender",       "retry",    "enc_rekey_retry", "read",      "read-self",
      "played",   "played-self", "server-error", "inactive", "peer_msg",        "hist_sync",
  };
};
static_assert(to_text(ReceiptTypeName::HistorySync) == "hist_sync" &&
              ordinal(ReceiptTypeName::HistorySync) + 1 == VocabularyTable<ReceiptTypeName>::kTexts.size());
static_assert(OpenVocabularyName<ReceiptTypeName>);

/// A receipt's type; text() is what the "type" attribute carries.
using ReceiptType = OpenVocabulary<ReceiptTypeName>;

/// The named types of a channel message, in declaration order.
enum class NewsletterMessageTypeName : std::uint8_t {
  Text,
  Media,
  Poll,
  Reaction,
  Revoke,
  PollCreation,
  PollVote,
  Edit,
  Other,
};

template <>
struct VocabularyTable<NewsletterMessageTypeName> {
  static constexpr std::array<std::string_view, 8> kTexts = {
      "text", "media", "poll", "reaction", "revoke", "poll_creation", "poll_vote", "edit",
  };
};
static_assert(to_text(NewsletterMessageTypeName::Edit) == "edit" &&
              ordinal(NewsletterMessageTypeName::Edit) + 1 ==
                  VocabularyTable<NewsletterMessageTypeName>::kTexts.size());
static_assert(OpenVocabularyName<NewsletterMessageTypeName>);

/// A channel message's type; parsing compares exactly, so any other text
/// (the empty text included) is Other holding that text.
using NewsletterMessageType = OpenVocabulary<NewsletterMessageTypeName>;

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_RECEIPT_VOCABULARY_H
