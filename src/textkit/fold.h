// fold.h - the folded form of a text used for search matching and sorting.
#ifndef SRC_TEXTKIT_FOLD_H
#define SRC_TEXTKIT_FOLD_H

#include <string>
#include <string_view>

namespace orvo::textkit {

/// ASCII text is lowercased; other text is decomposed (NFD), stripped of its
/// combining marks, lowercased with the full Unicode mapping and encoded
/// again as UTF-8.
[[nodiscard]] std::string fold_for_search(std::string_view text);

/// The full Unicode lowercase form of a UTF-8 text.
[[nodiscard]] std::string to_lowercase(std::string_view text);

}  // namespace orvo::textkit

#endif  // SRC_TEXTKIT_FOLD_H
