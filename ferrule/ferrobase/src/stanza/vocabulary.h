// vocabulary.h - closed and open enumerations read from stanza texts.
//
// A vocabulary is an `enum class` whose enumerators are ordinals 0..N-1 and
// a specialisation of VocabularyTable holding the N wire texts in ordinal
// order. Parsing compares the whole input with each text byte for byte
// (case-sensitive; prefixes, blanks or a trailing NUL never match) and does
// not allocate for a known text.
//
// - A closed vocabulary's table also names the type (kTypeName); a text in
//   no row fails with "unknown <kTypeName>: <text>".
// - An open vocabulary's enum ends with an `Other` enumerator whose ordinal
//   is N; OpenVocabulary<E> keeps an unknown text in an owned copy, so
//   parsing never fails.
//
//   ORVO_TRY(tag, parse_closed<StanzaTag>(node.tag()));
//   const auto media = OpenVocabulary<EncMediaTypeName>::parse(text);
#ifndef FERRULE_FERROBASE_SRC_STANZA_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_STANZA_VOCABULARY_H

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ferrule/ferrobase/src/stanza/vocabulary_error.h"

namespace ferrule::ferrobase::stanza {

/// The wire texts of vocabulary E, specialised next to E:
///   static constexpr std::array<std::string_view, N> kTexts;  // by ordinal
///   static constexpr std::string_view kTypeName;              // closed only
template <typename E>
struct VocabularyTable;

/// E has a text table.
template <typename E>
concept Vocabulary = std::is_enum_v<E> && requires {
  VocabularyTable<E>::kTexts.size();
};

/// E is closed: unknown texts are errors.
template <typename E>
concept ClosedVocabulary = Vocabulary<E> && requires {
  { VocabularyTable<E>::kTypeName } -> std::convertible_to<std::string_view>;
};

/// E is open: its last enumerator, Other, follows the named values.
template <typename E>
concept OpenVocabularyName = Vocabulary<E> && requires {
  E::Other;
} &&(static_cast<std::size_t>(E::Other) == VocabularyTable<E>::kTexts.size());

/// The ordinal of a vocabulary value.
template <Vocabulary E>
[[nodiscard]] constexpr std::size_t ordinal(E value) noexcept {
  return static_cast<std::size_t>(value);
}

/// The named value whose text is exactly `text`, or none.
template <Vocabulary E>
[[nodiscard]] constexpr std::optional<E> find_text(std::string_view text) noexcept {
  const auto& texts = VocabularyTable<E>::kTexts;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (texts[index] == text) return static_cast<E>(index);
  }
  return std::nullopt;
}

/// The wire text of a named value (an open vocabulary's Other has none: use
/// OpenVocabulary::text()).
template <Vocabulary E>
[[nodiscard]] constexpr std::string_view to_text(E value) noexcept {
  const auto index = ordinal(value);
  const auto& texts = VocabularyTable<E>::kTexts;
  return index < texts.size() ? texts[index] : std::string_view{};
}

/// The value of a closed vocabulary whose text is `text`, or the error
/// "unknown <type name>: <text>".
template <ClosedVocabulary E>
[[nodiscard]] std::expected<E, VocabularyError> parse_closed(std::string_view text) {
  if (const auto found = find_text<E>(text)) return *found;
  return std::unexpected(VocabularyError::unknown(VocabularyTable<E>::kTypeName, text));
}

/// A value of an open vocabulary: a named value, or Other holding a copy of
/// the text as received (possibly empty).
template <OpenVocabularyName E>
class OpenVocabulary {
 public:
  /// The named value for `text`, else Other with a copy of it. Never fails;
  /// allocates only for a long unknown text.
  [[nodiscard]] static OpenVocabulary parse(std::string_view text) {
    if (const auto found = find_text<E>(text)) return OpenVocabulary(*found);
    return other(std::string(text));
  }
  /// Other holding `text` (even when it names a known value).
  [[nodiscard]] static OpenVocabulary other(std::string text) {
    return OpenVocabulary(E::Other, std::move(text));
  }

  /// A named value (not Other).
  constexpr OpenVocabulary(E value) : value_(value) {}  // NOLINT: a named value is a vocabulary value

  [[nodiscard]] constexpr E value() const noexcept { return value_; }
  [[nodiscard]] constexpr std::size_t ordinal() const noexcept { return stanza::ordinal(value_); }
  [[nodiscard]] constexpr bool is_other() const noexcept { return value_ == E::Other; }
  /// The wire text: the table's text of a named value, the kept text of
  /// Other. Valid while this value lives.
  [[nodiscard]] std::string_view text() const noexcept {
    return is_other() ? std::string_view(other_) : to_text(value_);
  }

  friend bool operator==(const OpenVocabulary&, const OpenVocabulary&) = default;
  friend constexpr bool operator==(const OpenVocabulary& open, E value) noexcept {
    return value != E::Other && open.value_ == value;
  }

 private:
  OpenVocabulary(E value, std::string other_text) : value_(value), other_(std::move(other_text)) {}

  E value_;
  std::string other_;  // empty unless value_ is Other
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_VOCABULARY_H
