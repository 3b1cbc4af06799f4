// usync_vocabulary.h - the closed vocabularies of usync queries and answers:
// the protocol tags of a query and of a user's results, the protocol kinds
// of the result section and the feature names.
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_VOCABULARY_H

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::iq::usync {

/// A protocol of a query, and the tag of a user's result child: the order of
/// the children in a query's <query> element follows the caller's list, the
/// ordinals here are fixed.
enum class UsyncProtocolResultTag : std::uint8_t {
  Contact,
  Devices,
  Status,
  TextStatus,
  DisappearingMode,
  Business,
  Picture,
  Lid,
  Username,
  Bot,
  Feature,
};

/// The kind of a protocol summary in an answer's result section. Its
/// numbering differs from UsyncProtocolResultTag.
enum class UsyncProtocolKind : std::uint8_t {
  Feature,
  Devices,
  Contact,
  Picture,
  Status,
  Business,
  DisappearingMode,
  Lid,
  Bot,
  Username,
  TextStatus,
};

/// A feature name of the feature protocol.
enum class UsyncFeature : std::uint8_t {
  Document,
  Encrypt,
  EncryptBlist,
  EncryptContact,
  EncryptGroupGen2,
  EncryptImage,
  EncryptLocation,
  EncryptUrl,
  EncryptV2,
  Voip,
  MultiAgent,
};

/// The named values of the "type" a bot result carries.
enum class UsyncResultTypeName : std::uint8_t { Unknown, Yes, No, Other };

/// "unknown <type name>: <text>" for a text in none of the tables.
using stanza::VocabularyError;

/// The tag named `text`, or "unknown UsyncProtocolResultTag: <text>".
[[nodiscard]] std::expected<UsyncProtocolResultTag, VocabularyError> result_tag_from_str(std::string_view text);
/// The kind named `text`, or "unknown UsyncProtocolKind: <text>".
[[nodiscard]] std::expected<UsyncProtocolKind, VocabularyError> protocol_kind_from_str(std::string_view text);
/// The feature named `text`, or "unknown UsyncFeature: <text>".
[[nodiscard]] std::expected<UsyncFeature, VocabularyError> feature_from_str(std::string_view text);

/// The wire text of each value.
[[nodiscard]] std::string_view to_text(UsyncProtocolResultTag tag) noexcept;
[[nodiscard]] std::string_view to_text(UsyncProtocolKind kind) noexcept;
[[nodiscard]] std::string_view to_text(UsyncFeature feature) noexcept;

}  // namespace ferrule::ferrobase::iq::usync

namespace ferrule::ferrobase::stanza {

template <>
struct VocabularyTable<iq::usync::UsyncProtocolResultTag> {
  static constexpr std::string_view kTypeName = "UsyncProtocolResultTag";
  static constexpr std::array<std::string_view, 11> kTexts = {
      "contact", "devices", "status", "text_status", "disappearing_mode", "business",
      "picture", "lid",     "username", "bot",      "feature",
  };
};

template <>
struct VocabularyTable<iq::usync::UsyncProtocolKind> {
  static constexpr std::string_view kTypeName = "UsyncProtocolKind";
  static constexpr std::array<std::string_view, 11> kTexts = {
      "feature", "devices",           "contact", "picture", "status",      "business",
      "disappearing_mode", "lid", "bot",     "username", "text_status",
  };
};

template <>
struct VocabularyTable<iq::usync::UsyncFeature> {
  static constexpr std::string_view kTypeName = "UsyncFeature";
  static constexpr std::array<std::string_view, 11> kTexts = {
      "document",      "encrypt",          "encrypt_blist", "encrypt_contact", "encrypt_group_gen2", "encrypt_image",
      "encrypt_location", "encrypt_url",   "encrypt_v2",    "voip",            "multi_agent",
  };
};

template <>
struct VocabularyTable<iq::usync::UsyncResultTypeName> {
  static constexpr std::array<std::string_view, 3> kTexts = {"unknown", "yes", "no"};
};

static_assert(to_text<iq::usync::UsyncProtocolResultTag>(iq::usync::UsyncProtocolResultTag::Feature) == "feature");
static_assert(to_text<iq::usync::UsyncProtocolKind>(iq::usync::UsyncProtocolKind::TextStatus) == "text_status");
static_assert(to_text<iq::usync::UsyncFeature>(iq::usync::UsyncFeature::MultiAgent) == "multi_agent");

}  // namespace ferrule::ferrobase::stanza

namespace ferrule::ferrobase::iq::usync {

/// The "type" of a bot result: "unknown", "yes", "no", or any other text
/// (the empty text included) kept as Other. UsyncResultType::parse never
/// fails.
using UsyncResultType = stanza::OpenVocabulary<UsyncResultTypeName>;

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_VOCABULARY_H
