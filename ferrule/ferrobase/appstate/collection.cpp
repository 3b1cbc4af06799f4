#include "ferrule/ferrobase/appstate/collection.h"

#include <array>

namespace ferrule::ferrobase::appstate {

namespace {

struct Row {
  std::string_view wire;
  std::string_view debug;
};

constexpr std::array<Row, 6> kCollectionRows = {{
    {"critical_block", "CriticalBlock"},
    {"critical_unblock_low", "CriticalUnblockLow"},
    {"regular_low", "RegularLow"},
    {"regular_high", "RegularHigh"},
    {"regular", "Regular"},
    {"unknown", "Unknown"},
}};
static_assert(kCollectionRows.size() == static_cast<std::size_t>(Collection::Unknown) + 1);

}  // namespace

std::string_view wire_name(Collection collection) {
  return kCollectionRows.at(static_cast<std::size_t>(collection)).wire;
}

std::string_view debug_name(Collection collection) {
  return kCollectionRows.at(static_cast<std::size_t>(collection)).debug;
}

Collection parse_collection(std::string_view name) {
  // "unknown" is what the client writes for Unknown, never a name it reads.
  for (std::size_t i = 0; i + 1 < kCollectionRows.size(); ++i) {
    if (kCollectionRows[i].wire == name) return static_cast<Collection>(i);
  }
  return Collection::Unknown;
}

std::string collection_names(std::span<const Collection> collections) {
  std::string out;
  for (const Collection collection : collections) {
    if (!out.empty()) out.append(", ");
    out.append(wire_name(collection));
  }
  return out;
}

}  // namespace ferrule::ferrobase::appstate
