// lid_pn_entry.h - one learned pair of a user's LID and phone number, as
// the client's LID/phone-number caches and the protocol store keep it.
#ifndef FERRULE_FERROBASE_SRC_CACHED_RECORDS_LID_PN_ENTRY_H
#define FERRULE_FERROBASE_SRC_CACHED_RECORDS_LID_PN_ENTRY_H

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/cached_records/record_json_error.h"
#include "ferrule/ferrobase/src/stanza/learning_source.h"

namespace ferrule::ferrobase::cached_records {

using ferrule::ferrobase::stanza::LearningSource;

/// The source's stored text ("usync", "pairing", ...).
[[nodiscard]] std::string_view to_text(LearningSource source) noexcept;
/// Exact, case-sensitive match of one of the eleven texts; otherwise
/// "unknown LearningSource: <text>".
[[nodiscard]] std::expected<LearningSource, RecordJsonError> parse_learning_source(std::string_view text);

/// One learned pair; immutable once made and shared by the caches that
/// hold it under either key.
struct LidPnEntry {
  std::shared_ptr<const std::string> lid;           ///< LID user part
  std::shared_ptr<const std::string> phone_number;  ///< phone-number user part
  std::int64_t created_at = 0;                      ///< Unix seconds
  LearningSource learning_source = LearningSource::Other;

  /// Equal texts, times and sources (the shared texts compared by value).
  friend bool operator==(const LidPnEntry& a, const LidPnEntry& b) noexcept;
};

}  // namespace ferrule::ferrobase::cached_records

#endif  // FERRULE_FERROBASE_SRC_CACHED_RECORDS_LID_PN_ENTRY_H
