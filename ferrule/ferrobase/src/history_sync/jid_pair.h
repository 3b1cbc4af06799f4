// jid_pair.h - a collector that keeps at most two distinct JIDs, in the
// order they were first offered (the history-sync scan feeds it bare JIDs).
//
//   JidPair pair;
//   pair.insert(a);  pair.insert(b);  pair.insert(c);   // c is dropped
//   if (pair.first()) ...
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_JID_PAIR_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_JID_PAIR_H

#include <optional>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::history_sync {

class JidPair {
 public:
  /// Keeps `jid` in the first empty slot unless it equals a kept one or
  /// both slots are full. Equal: the same user, server, device and
  /// integrator, and the same agent except on the user, LID, hosted and
  /// hosted-LID servers.
  void insert(const binary::Jid& jid);

  [[nodiscard]] const std::optional<binary::Jid>& first() const noexcept { return first_; }
  [[nodiscard]] const std::optional<binary::Jid>& second() const noexcept { return second_; }

 private:
  std::optional<binary::Jid> first_;
  std::optional<binary::Jid> second_;
};

/// The equality JidPair uses.
[[nodiscard]] bool same_address(const binary::Jid& a, const binary::Jid& b) noexcept;

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_JID_PAIR_H
