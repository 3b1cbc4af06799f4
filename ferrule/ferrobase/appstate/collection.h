// collection.h - the app-state collections a patch belongs to, with their
// names on the wire (the name attribute of a collection in sync requests and
// responses) and in log lines.
#ifndef FERRULE_FERROBASE_APPSTATE_COLLECTION_H
#define FERRULE_FERROBASE_APPSTATE_COLLECTION_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::appstate {

enum class Collection : std::uint8_t {
  CriticalBlock,
  CriticalUnblockLow,
  RegularLow,
  RegularHigh,
  Regular,
  Unknown,  ///< any name the client does not know
};

/// The wire name ("critical_block", ...); "unknown" for Unknown.
[[nodiscard]] std::string_view wire_name(Collection collection);
/// The debug name (`CriticalBlock`, ...).
[[nodiscard]] std::string_view debug_name(Collection collection);
/// The collection of a wire name, compared exactly; any other name is Unknown.
[[nodiscard]] Collection parse_collection(std::string_view name);
/// The wire names of `collections` in list order, joined by ", ".
[[nodiscard]] std::string collection_names(std::span<const Collection> collections);

}  // namespace ferrule::ferrobase::appstate

#endif  // FERRULE_FERROBASE_APPSTATE_COLLECTION_H
