#include "ferrule/ferrobase/src/client/context/lid_to_pn.h"

#include <algorithm>

namespace ferrule::ferrobase::client::context {

SortedSearch find_sorted(std::span<const LidToPn> entries, std::string_view key) noexcept {
  // std::string_view compares as unsigned bytes (char_traits<char>::compare
  // is memcmp), with a shorter prefix first.
  const auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const LidToPn& entry, std::string_view k) { return std::string_view(entry.lid_user) < k; });
  const auto index = static_cast<std::size_t>(at - entries.begin());
  return {at != entries.end() && at->lid_user == key, index};
}

}  // namespace ferrule::ferrobase::client::context
