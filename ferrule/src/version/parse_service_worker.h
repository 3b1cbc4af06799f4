// parse_service_worker.h - the client version named in the web client's
// service-worker script.
//
//   parse_service_worker("self.__SW_CONFIG = {\"client_revision\":1023456789, ...")
//     -> AppVersion{2, 3000, 1023456789}
#ifndef FERRULE_SRC_VERSION_PARSE_SERVICE_WORKER_H
#define FERRULE_SRC_VERSION_PARSE_SERVICE_WORKER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrule::version {

/// The marker the revision follows in the script.
inline constexpr std::string_view kRevisionMarker = "client_revision";
/// The marker of the second reading, used when the first finds nothing.
inline constexpr std::string_view kManifestMarker = "assets-manifest-";
/// The first two numbers of every version the script names.
inline constexpr std::uint32_t kWebPrimary = 2;
inline constexpr std::uint32_t kWebSecondary = 3000;

/// The version the script names. First reading: (2, 3000, n), n the first
/// run of decimal digits anywhere after the first kRevisionMarker, when it
/// fits 32 bits. Second reading, when the first gives nothing: after the
/// first kManifestMarker the run of digits right there (possibly empty)
/// must be followed by more text, and "wa" + run + ".canary" must occur
/// nowhere in the script; then (2, 3000, 0). None otherwise. Never fails.
[[nodiscard]] std::optional<std::array<std::uint32_t, 3>> parse_service_worker(std::string_view script) noexcept;

}  // namespace ferrule::version

#endif  // FERRULE_SRC_VERSION_PARSE_SERVICE_WORKER_H
