#include "ferrule/src/handlers/notification/groups/groups_dirty.h"

#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/accessors/group_metadata.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers::notification::groups::groups_dirty {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::Task;

std::optional<std::vector<Jid>> group_jids(const Node& stanza) {
  const auto* children = stanza.children();
  if (children == nullptr || children->empty() || children->front().tag.view() != "groups_dirty") return std::nullopt;
  std::vector<Jid> groups;
  const auto* listed = children->front().children();
  if (listed == nullptr) return groups;
  for (const Node& group : *listed) {
    if (groups.size() >= kMaxDirtyGroups) break;
    if (group.tag.view() != "group") continue;
    const auto text = group.attr_str("jid");
    if (!text) continue;
    auto jid = Jid::parse(text->view());
    if (!jid) continue;
    groups.push_back(std::move(*jid));
  }
  return groups;
}

namespace {

Task<void> invalidate_one(std::shared_ptr<ferrule::client::Client> client,
                          std::shared_ptr<const ferrule::cache::ClientCaches> caches, Jid group) {
  ferrule::ferrobase::support::logger_for("Client/Group")
      ->debug("groups_dirty: invalidating cached metadata for {}", ferrule::handlers::redacted_jid(group));
  auto locking = ferrule::cache::lock_entry(caches->chat_locks, group);
  auto held = co_await std::move(locking);
  auto invalidating = ferrule::client::accessors::invalidate_group_cache(client, std::move(group));
  co_await std::move(invalidating);
}

Task<void> invalidate_all(std::shared_ptr<ferrule::client::Client> client, std::vector<Jid> groups) {
  const auto caches = ferrule::client::sender_keys::client_sender_key_host(client).caches;
  // One group after the other: each holds only its own chat lock, and the
  // invalidations are quick (a cache removal and one row delete).
  for (Jid& group : groups) {
    auto invalidating = invalidate_one(client, caches, std::move(group));
    co_await std::move(invalidating);
  }
}

}  // namespace

void spawn_invalidation(const std::shared_ptr<ferrule::client::Client>& client, std::vector<Jid> groups) {
  if (groups.empty()) return;
  client->runtime()->spawn(invalidate_all(client, std::move(groups)), "groups_dirty invalidation");
}

}  // namespace ferrule::handlers::notification::groups::groups_dirty
