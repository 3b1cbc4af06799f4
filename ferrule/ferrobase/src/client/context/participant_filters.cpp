#include "ferrule/ferrobase/src/client/context/participant_filters.h"

namespace ferrule::ferrobase::client::context {

std::optional<std::string> first_not_in_set(std::span<const std::string>& rest,
                                            const std::unordered_set<std::string>& set) {
  while (!rest.empty()) {
    const std::string& text = rest.front();
    rest = rest.subspan(1);
    if (!set.contains(text)) return text;
  }
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::client::context
