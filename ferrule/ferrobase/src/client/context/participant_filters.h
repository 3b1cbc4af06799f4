// participant_filters.h - two list filters of the group code, each taking
// the list it filters from the front so that repeated calls yield the
// following matches:
//
//   std::span<const std::string> rest = participants;
//   while (auto missing = first_not_in_set(rest, known)) repairs.push_back(*missing);
#ifndef FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_PARTICIPANT_FILTERS_H
#define FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_PARTICIPANT_FILTERS_H

#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::client::context {

using ferrule::ferrobase::binary::Jid;

/// A copy of the first text of `rest` that `set` does not contain, or none.
/// `rest` is advanced past every text looked at.
[[nodiscard]] std::optional<std::string> first_not_in_set(std::span<const std::string>& rest,
                                                          const std::unordered_set<std::string>& set);

/// A copy of the first JID of `rest` that is on the LID server and whose
/// user is not a key of `by_user` (a map keyed by user text), or none. JIDs
/// on other servers are passed over; `rest` is advanced past every JID
/// looked at.
template <class UserMap>
[[nodiscard]] std::optional<Jid> first_unmapped_lid(std::span<const Jid>& rest, const UserMap& by_user) {
  while (!rest.empty()) {
    const Jid& jid = rest.front();
    rest = rest.subspan(1);
    if (jid.server != ferrule::ferrobase::binary::JidServer::Lid) continue;
    if (!by_user.contains(typename UserMap::key_type(jid.user.view()))) return jid;
  }
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::client::context

#endif  // FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_PARTICIPANT_FILTERS_H
