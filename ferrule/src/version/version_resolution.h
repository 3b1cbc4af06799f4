// version_resolution.h - the outcome of a successful client-version
// resolution, as the connect operation keeps it for the connection it
// opens (and the Connected event reads it):
//
//   const VersionResolution resolved{VersionSource::Cached, {2, 3000, 1023456789}};
//   // the device record announces 2.3000.1023456789, stored less than a day ago
//
// A resolution that cannot settle on a version fails instead, so there is
// no outcome for "fell back to something else".
#ifndef FERRULE_SRC_VERSION_VERSION_RESOLUTION_H
#define FERRULE_SRC_VERSION_VERSION_RESOLUTION_H

#include <array>
#include <cstdint>

namespace ferrule::version {

/// A client version: primary, secondary, tertiary.
using AppVersion = std::array<std::uint32_t, 3>;

/// Where the version in the record came from.
enum class VersionSource : std::uint8_t { Override, Cached, Fetched };

/// The record resolved: it now holds `version`, which came from `source`.
struct VersionResolution {
  VersionSource source = VersionSource::Cached;
  AppVersion version{};
  friend bool operator==(const VersionResolution&, const VersionResolution&) = default;
};

}  // namespace ferrule::version

#endif  // FERRULE_SRC_VERSION_VERSION_RESOLUTION_H
