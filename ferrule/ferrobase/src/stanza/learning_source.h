// learning_source.h - how a LID to phone-number mapping was learned; kept
// as text with the stored mapping.
#ifndef FERRULE_FERROBASE_SRC_STANZA_LEARNING_SOURCE_H
#define FERRULE_FERROBASE_SRC_STANZA_LEARNING_SOURCE_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// The source of a LID to phone-number mapping (closed). "other" is an
/// ordinary member: the mapping layer falls back to it for a stored text in
/// no row, while the reader of the stored JSON form reports the error.
enum class LearningSource : std::uint8_t {
  Usync,
  PeerPnMessage,
  PeerLidMessage,
  RecipientLatestLid,
  MigrationSyncLatest,
  MigrationSyncOld,
  BlocklistActive,
  BlocklistInactive,
  Pairing,
  DeviceNotification,
  Other,
};

template <>
struct VocabularyTable<LearningSource> {
  static constexpr std::string_view kTypeName = "LearningSource";
  static constexpr std::array<std::string_view, 11> kTexts = {
      "usync",
      "peer_pn_message",
      "peer_lid_message",
      "recipient_latest_lid",
      "migration_sync_latest",
      "migration_sync_old",
      "blocklist_active",
      "blocklist_inactive",
      "pairing",
      "device_notification",
      "other",
  };
};
static_assert(to_text(LearningSource::Other) == "other" &&
              ordinal(LearningSource::Other) + 1 == VocabularyTable<LearningSource>::kTexts.size());

/// The stored source `text`, or LearningSource::Other for a text in no row.
[[nodiscard]] constexpr LearningSource learning_source_or_other(std::string_view text) noexcept {
  return find_text<LearningSource>(text).value_or(LearningSource::Other);
}

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_LEARNING_SOURCE_H
