#include "ferrule/ferrobase/src/cached_records/lid_pn_entry.h"

namespace ferrule::ferrobase::cached_records {

namespace {
bool same_text(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) noexcept {
  if (!a || !b) return !a && !b;
  return *a == *b;
}
}  // namespace

std::string_view to_text(LearningSource source) noexcept { return ferrule::ferrobase::stanza::to_text(source); }

std::expected<LearningSource, RecordJsonError> parse_learning_source(std::string_view text) {
  auto parsed = ferrule::ferrobase::stanza::parse_closed<LearningSource>(text);
  if (!parsed) return std::unexpected(RecordJsonError(RecordJsonError::Kind::Value, parsed.error().message()));
  return *parsed;
}

bool operator==(const LidPnEntry& a, const LidPnEntry& b) noexcept {
  return same_text(a.lid, b.lid) && same_text(a.phone_number, b.phone_number) && a.created_at == b.created_at &&
         a.learning_source == b.learning_source;
}

}  // namespace ferrule::ferrobase::cached_records
