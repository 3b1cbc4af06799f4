// privacy_vocabulary.h - the categories of the account's privacy settings
// and the values each category can take.
#ifndef FERRULE_FERROBASE_SRC_STANZA_PRIVACY_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_STANZA_PRIVACY_VOCABULARY_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// The named values of one privacy category's setting.
enum class PrivacyValueName : std::uint8_t {
  All,
  Contacts,
  None,
  ContactBlacklist,
  MatchLastSeen,
  Known,
  Off,
  OnStandard,
  Other,
};

template <>
struct VocabularyTable<PrivacyValueName> {
  static constexpr std::array<std::string_view, 8> kTexts = {
      "all", "contacts", "none", "contact_blacklist", "match_last_seen", "known", "off", "on_standard",
  };
};
static_assert(to_text(PrivacyValueName::OnStandard) == "on_standard" &&
              ordinal(PrivacyValueName::OnStandard) + 1 == VocabularyTable<PrivacyValueName>::kTexts.size());
static_assert(OpenVocabularyName<PrivacyValueName>);

/// The value of one privacy category (open; an empty text is Other with an
/// empty text).
using PrivacyValue = OpenVocabulary<PrivacyValueName>;

/// The named privacy categories (the "name" of a <category> element).
enum class PrivacyCategoryName : std::uint8_t {
  Last,
  Online,
  Profile,
  Status,
  GroupAdd,
  ReadReceipts,
  CallAdd,
  Messages,
  Defense,
  Other,
};

template <>
struct VocabularyTable<PrivacyCategoryName> {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "last", "online", "profile", "status", "groupadd", "readreceipts", "calladd", "messages", "defense",
  };
};
static_assert(to_text(PrivacyCategoryName::Defense) == "defense" &&
              ordinal(PrivacyCategoryName::Defense) + 1 ==
                  VocabularyTable<PrivacyCategoryName>::kTexts.size());
static_assert(OpenVocabularyName<PrivacyCategoryName>);

/// A privacy category (open: an unknown name is kept in Other).
using PrivacyCategory = OpenVocabulary<PrivacyCategoryName>;

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_PRIVACY_VOCABULARY_H
