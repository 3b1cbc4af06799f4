// push_name.h - finds the account's own push name among the push-name
// entries of a history-sync blob.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_PUSH_NAME_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_PUSH_NAME_H

#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

namespace ferrule::ferrobase::history_sync {

/// The push name of one push-name entry (field 1 id, field 2 push name)
/// when the entry is the own user's: its id equals `own_user`, or is a JID on
/// the user server (current or legacy name) or the hosted server whose user
/// part (without device or agent) equals it. None for another user, a
/// missing push name, the push name "-", bad UTF-8 or a malformed entry.
[[nodiscard]] std::optional<std::string> find_own_push_name(ByteView entry, std::string_view own_user);

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_PUSH_NAME_H
