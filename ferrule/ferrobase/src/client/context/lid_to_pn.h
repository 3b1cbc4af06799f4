// lid_to_pn.h - the LID-to-phone-number list of a send: pairs of a LID user
// text and the phone-number JID of the same user, sorted by the user text
// in byte order, and its binary search.
#ifndef FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_LID_TO_PN_H
#define FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_LID_TO_PN_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::client::context {

using ferrule::ferrobase::binary::Jid;

/// One user known under both identities.
struct LidToPn {
  std::string lid_user;  ///< the user text of the LID
  Jid pn;                ///< the phone-number JID of the same user
};

/// The outcome of a binary search: where the key is, or where it would go.
struct SortedSearch {
  bool found = false;
  std::size_t index = 0;
};

/// Binary search of `key` in `entries`, which must be sorted by `lid_user`
/// in byte order (a prefix orders first).
[[nodiscard]] SortedSearch find_sorted(std::span<const LidToPn> entries, std::string_view key) noexcept;

}  // namespace ferrule::ferrobase::client::context

#endif  // FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_LID_TO_PN_H
