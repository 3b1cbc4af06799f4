// dirty_kind.h - the kinds of server-side state that a "dirty" element of an
// info bulletin asks the client to fetch again.
#ifndef FERRULE_FERROBASE_SRC_STANZA_DIRTY_KIND_H
#define FERRULE_FERROBASE_SRC_STANZA_DIRTY_KIND_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// The named kinds of a "dirty" element's "type".
enum class DirtyKindName : std::uint8_t { AccountSync, Groups, AppStateSync, NewsletterMetadata, Other };

template <>
struct VocabularyTable<DirtyKindName> {
  static constexpr std::array<std::string_view, 4> kTexts = {
      "account_sync",
      "groups",
      "syncd_app_state",
      "newsletter_metadata",
  };
};
static_assert(to_text(DirtyKindName::NewsletterMetadata) == "newsletter_metadata" &&
              ordinal(DirtyKindName::NewsletterMetadata) + 1 ==
                  VocabularyTable<DirtyKindName>::kTexts.size());
static_assert(OpenVocabularyName<DirtyKindName>);

/// The kind of a dirty notification (open: any other type text, the empty
/// text included, is kept in Other).
using DirtyKind = OpenVocabulary<DirtyKindName>;

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_DIRTY_KIND_H
