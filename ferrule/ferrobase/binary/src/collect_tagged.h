// collect_tagged.h - reads the like elements under one parent (the groups
// of a group list, the participants of a group, the codecs of a call offer)
// with one element reader, in document order, stopping at the first
// malformed one:
//
//   ORVO_TRY(participants, collect_tagged(std::span(*group.children()), "participant", parse_participant));
//
// The reader returns std::expected<std::optional<T>, E>: a value is kept,
// none skips the child (the reader declines it), an error ends the walk and
// is returned in place of everything collected so far.
#ifndef FERRULE_FERROBASE_BINARY_SRC_COLLECT_TAGGED_H
#define FERRULE_FERROBASE_BINARY_SRC_COLLECT_TAGGED_H

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ferrule::ferrobase::binary {

namespace detail {
template <class Result>
struct CollectTaggedTraits;
template <class T, class E>
struct CollectTaggedTraits<std::expected<std::optional<T>, E>> {
  using Value = T;
  using Error = E;
};
}  // namespace detail

/// The reader's values for the children whose tag is exactly `tag`, in
/// order; the first error instead, later children unread.
template <class Child, class Reader>
[[nodiscard]] auto collect_tagged(std::span<const Child> children, std::string_view tag, Reader&& reader)
    -> std::expected<
        std::vector<typename detail::CollectTaggedTraits<std::invoke_result_t<Reader&, const Child&>>::Value>,
        typename detail::CollectTaggedTraits<std::invoke_result_t<Reader&, const Child&>>::Error> {
  using Traits = detail::CollectTaggedTraits<std::invoke_result_t<Reader&, const Child&>>;
  std::vector<typename Traits::Value> out;
  for (const Child& child : children) {
    if (std::string_view(child.tag.view()) != tag) continue;
    auto read = reader(child);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) out.push_back(std::move(**read));
  }
  return out;
}

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_COLLECT_TAGGED_H
