// edit_vocabulary.h - the edit kinds a stanza's "edit" attribute carries and
// the parts of a streamed bot answer.
//
//   const auto kind = EditKind::parse(edit_text);           // never fails
//   ORVO_TRY(part, parse_closed<BotEditType>(edit_text));   // "first", "inner", "last"
#ifndef FERRULE_FERROBASE_SRC_STANZA_EDIT_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_STANZA_EDIT_VOCABULARY_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// The values of an "edit" attribute: none (the empty text), an edit, a
/// pin, an admin's edit, the sender's and an admin's revocation.
enum class EditKindName : std::uint8_t {
  Empty,
  MessageEdit,
  PinInChat,
  AdminEdit,
  SenderRevoke,
  AdminRevoke,
  Other
};

template <>
struct VocabularyTable<EditKindName> {
  static constexpr std::array<std::string_view, 6> kTexts = {"", "1", "2", "3", "7", "8"};
};
static_assert(OpenVocabularyName<EditKindName>);

/// An "edit" value; any other text is kept as Other.
using EditKind = OpenVocabulary<EditKindName>;

/// Which part of a streamed bot answer a message is.
enum class BotEditType : std::uint8_t { First, Inner, Last };

template <>
struct VocabularyTable<BotEditType> {
  static constexpr std::string_view kTypeName = "BotEditType";
  static constexpr std::array<std::string_view, 3> kTexts = {"first", "inner", "last"};
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_EDIT_VOCABULARY_H
