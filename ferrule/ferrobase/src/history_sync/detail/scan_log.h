// scan_log.h - the log target of the history-sync readers and the warning
// they share.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_DETAIL_SCAN_LOG_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_DETAIL_SCAN_LOG_H

#include <cstdint>

#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

namespace ferrule::ferrobase::history_sync::detail {

/// The log target of the history-sync readers.
inline constexpr const char* kLogTarget = "ferrobase::history_sync";

/// Logs "Unknown wire type {} in history sync, cannot skip" at warn.
void warn_unknown_wire_type(std::uint32_t wire_type);

/// The same warning when `step` is a group marker or an unknown wire type
/// (the readers cannot skip either); nothing otherwise.
inline void warn_if_unknown_wire_type(WireStep step, const WireField& field) {
  if (step == WireStep::Group || step == WireStep::UnknownWireType) warn_unknown_wire_type(field.wire_type);
}

}  // namespace ferrule::ferrobase::history_sync::detail

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_DETAIL_SCAN_LOG_H
