// vocabulary_error.cpp - the message text of an unknown vocabulary entry.
#include "ferrule/ferrobase/src/stanza/vocabulary_error.h"

namespace ferrule::ferrobase::stanza {

VocabularyError VocabularyError::unknown(std::string_view type_name, std::string_view text) {
  constexpr std::string_view kPrefix = "unknown ";
  constexpr std::string_view kSeparator = ": ";
  std::string message;
  message.reserve(kPrefix.size() + type_name.size() + kSeparator.size() + text.size());
  message.append(kPrefix).append(type_name).append(kSeparator).append(text);
  return VocabularyError(std::move(message));
}

}  // namespace ferrule::ferrobase::stanza
