// groups_dirty.h - the "groups_dirty" form of a group notification: the
// server names groups whose cached metadata is stale.
//
//   <notification type="w:gp2" ...><groups_dirty><group jid="..."/>...</groups_dirty></notification>
//
//   if (auto groups = groups_dirty::group_jids(stanza)) groups_dirty::spawn_invalidation(client, std::move(*groups));
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_GROUPS_GROUPS_DIRTY_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_GROUPS_GROUPS_DIRTY_H

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::notification::groups::groups_dirty {

/// Most groups one notification may name; the rest are left out (the
/// server sends them again or they expire from the cache).
inline constexpr std::size_t kMaxDirtyGroups = 1024;

/// When the stanza's first child element is "groups_dirty": the JIDs in the
/// "jid" attributes of its <group> children, in order (a missing or
/// invalid one skipped; at most kMaxDirtyGroups). Otherwise none.
[[nodiscard]] std::optional<std::vector<ferrule::ferrobase::binary::Jid>> group_jids(
    const ferrule::ferrobase::binary::Node& stanza);

/// Starts a task on the client's runtime that invalidates the cached
/// metadata of every listed group, each under its chat lock ("groups_dirty:
/// invalidating cached metadata for {}", debug, target Client/Group), and
/// returns at once.
void spawn_invalidation(const std::shared_ptr<ferrule::client::Client>& client,
                        std::vector<ferrule::ferrobase::binary::Jid> groups);

}  // namespace ferrule::handlers::notification::groups::groups_dirty

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_GROUPS_GROUPS_DIRTY_H
