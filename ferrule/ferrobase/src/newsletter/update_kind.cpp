#include "ferrule/ferrobase/src/newsletter/update_kind.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace ferrule::ferrobase::newsletter {

namespace {

constexpr std::array<std::pair<PollType, std::string_view>, 5> kTags{{
    {PollType::Creation, "creation"},
    {PollType::QuizCreation, "quiz_creation"},
    {PollType::Vote, "vote"},
    {PollType::ResultSnapshot, "result_snapshot"},
    {PollType::Edit, "edit"},
}};

}  // namespace

std::string_view to_tag(PollType kind) noexcept {
  for (const auto& [known, tag] : kTags) {
    if (known == kind) return tag;
  }
  return {};
}

std::expected<PollType, std::string> update_kind_from_tag(std::string_view tag) {
  for (const auto& [kind, known] : kTags) {
    if (known == tag) return kind;
  }
  return std::unexpected(fmt::format("unknown PollType: {}", tag));
}

std::optional<PollType> channel_update_kind(std::string tag) {
  const auto kind = update_kind_from_tag(tag);
  if (!kind) return std::nullopt;
  return *kind;
}

}  // namespace ferrule::ferrobase::newsletter
