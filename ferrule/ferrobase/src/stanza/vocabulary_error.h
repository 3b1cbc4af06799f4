// vocabulary_error.h - the error of parsing a closed vocabulary.
#ifndef FERRULE_FERROBASE_SRC_STANZA_VOCABULARY_ERROR_H
#define FERRULE_FERROBASE_SRC_STANZA_VOCABULARY_ERROR_H

#include <string>
#include <string_view>
#include <utility>

namespace ferrule::ferrobase::stanza {

/// A text that is in no row of a closed vocabulary. Carries only its
/// message text; callers either propagate it or drop it.
class VocabularyError {
 public:
  /// "unknown <type_name>: <text>", the text exactly as received (embedded
  /// NULs and non-UTF-8 bytes included).
  [[nodiscard]] static VocabularyError unknown(std::string_view type_name, std::string_view text);

  /// The message text.
  [[nodiscard]] std::string message() const { return message_; }

  friend bool operator==(const VocabularyError&, const VocabularyError&) = default;

 private:
  explicit VocabularyError(std::string message) : message_(std::move(message)) {}

  std::string message_;
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_VOCABULARY_ERROR_H
