// token_tables.cpp - the texts of the token dictionaries, in wire order.
//
// These lists are part of the service's protocol: every index must stay where
// it is. Entries 3 and 28 of the single-byte list are the user and group
// server domains, 134 and 139 the media hosts.
#include "ferrule/ferrobase/binary/src/token.h"

#include "ferrule/ferrobase/binary/src/token_tables.h"

namespace ferrule::ferrobase::binary::token {

const std::array<std::string_view, kSingleByteCount> kSingleByteTokens = detail::kSingleByteTexts;
const std::array<std::array<std::string_view, kDictionarySize>, kDictionaryCount> kDoubleByteTokens =
    detail::kDoubleByteTexts;

}  // namespace ferrule::ferrobase::binary::token
