// call_vocabulary.cpp - parsing of call action tags.
#include "ferrule/ferrobase/src/stanza/call_vocabulary.h"

namespace ferrule::ferrobase::stanza::call {

std::expected<CallActionTag, VocabularyError> action_from_tag(std::string_view tag) {
  return parse_closed<CallActionTag>(tag);
}

}  // namespace ferrule::ferrobase::stanza::call
