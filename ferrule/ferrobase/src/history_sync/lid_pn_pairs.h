// lid_pn_pairs.h - the LID/phone-number pairs a history-sync blob teaches:
// from its mapping list and from its conversations, made conflict-free.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_LID_PN_PAIRS_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_LID_PN_PAIRS_H

#include <optional>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/compact_text.h"
#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

namespace ferrule::ferrobase::history_sync {

/// One learned pair of a user's LID and phone number (user parts only).
struct LidPnEntry {
  binary::CompactText lid;  ///< the LID user
  binary::CompactText pn;   ///< the phone-number user
  /// True for a pair taken from a conversation, false for one of the
  /// blob's mapping list.
  bool from_conversation = false;

  friend bool operator==(const LidPnEntry&, const LidPnEntry&) = default;
};

/// The pair of a phone-number JID text and a LID JID text: none unless the
/// first parses as a JID on the user or hosted server, the second on the LID
/// or hosted LID server, and both users are non-empty. Devices are dropped.
[[nodiscard]] std::optional<LidPnEntry> lid_pn_entry_from_jids(std::string_view pn_jid, std::string_view lid_jid,
                                                              bool from_conversation);

/// One entry of the blob's mapping list (field 1 phone-number JID, field 2
/// LID JID, both valid UTF-8), as a pair with from_conversation false; none
/// when either is missing or bad, or the entry is malformed.
[[nodiscard]] std::optional<LidPnEntry> parse_pn_lid_mapping(ByteView entry);

/// Removes pairs so that no LID and no phone number occurs twice, keeping
/// the order of the rest: among pairs of one kind the first wins, and a
/// mapping-list pair displaces the conversation pairs it conflicts with. A
/// conversation pair that conflicts with an earlier pair is dropped, and so
/// is a mapping-list pair that conflicts with an earlier mapping-list pair.
void resolve_lid_pn_conflicts(std::vector<LidPnEntry>& entries);

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_LID_PN_PAIRS_H
