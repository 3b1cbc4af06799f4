// usync_vocabulary.cpp - parsing and texts of the usync vocabularies.
#include "ferrule/ferrobase/src/iq/usync/usync_vocabulary.h"

namespace ferrule::ferrobase::iq::usync {

std::expected<UsyncProtocolResultTag, VocabularyError> result_tag_from_str(std::string_view text) {
  return stanza::parse_closed<UsyncProtocolResultTag>(text);
}

std::expected<UsyncProtocolKind, VocabularyError> protocol_kind_from_str(std::string_view text) {
  return stanza::parse_closed<UsyncProtocolKind>(text);
}

std::expected<UsyncFeature, VocabularyError> feature_from_str(std::string_view text) {
  return stanza::parse_closed<UsyncFeature>(text);
}

std::string_view to_text(UsyncProtocolResultTag tag) noexcept { return stanza::to_text<UsyncProtocolResultTag>(tag); }
std::string_view to_text(UsyncProtocolKind kind) noexcept { return stanza::to_text<UsyncProtocolKind>(kind); }
std::string_view to_text(UsyncFeature feature) noexcept { return stanza::to_text<UsyncFeature>(feature); }

}  // namespace ferrule::ferrobase::iq::usync
