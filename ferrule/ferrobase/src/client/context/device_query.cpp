#include "ferrule/ferrobase/src/client/context/device_query.h"

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::client::context {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;

std::vector<Jid> device_query_jids(std::span<const Jid> participants, std::span<const LidToPn> lid_to_pn) {
  std::vector<Jid> jids;
  jids.reserve(participants.size());
  for (const Jid& participant : participants) {
    Jid bare = participant.to_bare();
    if (bare.server == JidServer::Lid) {
      const SortedSearch search = find_sorted(lid_to_pn, bare.user.view());
      if (search.found) {
        Jid pn = lid_to_pn[search.index].pn.to_bare();
        // Phone numbers appear in logs only in their hashed log form.
        support::logger_for("ferrobase::send::group")
            ->debug("Using phone number {} for LID {} device query", LogJid(pn).to_string(), bare.to_string());
        jids.push_back(std::move(pn));
        continue;
      }
    }
    jids.push_back(std::move(bare));
  }
  return jids;
}

}  // namespace ferrule::ferrobase::client::context
