// update_kind.h - the kind of a channel poll update, read from its tag text.
//
// Channel (newsletter) poll posts name their kind in the "polltype" text of
// their <meta> child. Comparisons are byte for byte.
#ifndef FERRULE_FERROBASE_SRC_NEWSLETTER_UPDATE_KIND_H
#define FERRULE_FERROBASE_SRC_NEWSLETTER_UPDATE_KIND_H

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::newsletter {

/// What a channel poll update is.
enum class PollType { Creation, QuizCreation, Vote, ResultSnapshot, Edit };

/// The wire text of a kind: "creation", "quiz_creation", "vote",
/// "result_snapshot" or "edit".
[[nodiscard]] std::string_view to_tag(PollType kind) noexcept;

/// The kind named by `tag`; any other text fails with
/// "unknown PollType: {tag}".
[[nodiscard]] std::expected<PollType, std::string> update_kind_from_tag(std::string_view tag);

/// The stanza-value conversion of an owned attribute text: the kind the tag
/// table gives, or none when it does not know the text. The text is
/// released on return.
[[nodiscard]] std::optional<PollType> channel_update_kind(std::string tag);

}  // namespace ferrule::ferrobase::newsletter

#endif  // FERRULE_FERROBASE_SRC_NEWSLETTER_UPDATE_KIND_H
