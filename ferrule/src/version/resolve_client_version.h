// resolve_client_version.h - which client version the next login announces.
//
// The login payload takes the version from the device record; this step
// only makes sure the record holds the right one before the handshake: the
// embedding application's override, else the stored version while it is
// younger than a day, else the revision named in the web client's
// service-worker script ("/sw.js" at the service's web origin, a setting):
//
//   auto resolved = co_await resolve_client_version({.version_override = settings.version,
//                                                    .persistence = persistence,
//                                                    .http_client = http,
//                                                    .clock = clock,
//                                                    .web_origin = settings.web_origin});
//   if (!resolved) log(resolved.error().chain_text());  // "Failed to fetch latest ZaravUzu version: ..."
//
// The script is outside input: its size and the time the request may take
// are bounded, and a body that is not UTF-8 is refused. Log lines go to
// "ferrule::version".
#ifndef FERRULE_SRC_VERSION_RESOLVE_CLIENT_VERSION_H
#define FERRULE_SRC_VERSION_RESOLVE_CLIENT_VERSION_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/version/version_error.h"
#include "ferrule/src/version/version_resolution.h"

namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::http_clients::http_client {
class HttpClient;
}  // namespace ferrule::http_clients::http_client

namespace ferrule::store::persistence_manager {
class PersistenceManager;
}  // namespace ferrule::store::persistence_manager

namespace ferrule::version {

/// How long a fetched version is used before it is fetched again.
inline constexpr std::chrono::seconds kVersionCacheLifetime{86'400};
/// The path of the service-worker script at the web origin.
inline constexpr char kVersionScriptPath[] = "/sw.js";
/// The largest script body read; a longer one fails the fetch.
inline constexpr std::uint64_t kMaxScriptBytes = 4u << 20;
/// How long the script request may take from start to last byte (the
/// connect operation applies the same limit to the whole step).
inline constexpr std::chrono::seconds kScriptRequestTimeLimit{20};

/// What one resolution needs. Every pointer is required.
struct VersionInput {
  /// A version fixed by the application: used without a cache check or a
  /// request, and stored (which stamps its fetch time).
  std::optional<AppVersion> version_override;
  /// The owner of the device record: read as a snapshot, changed only
  /// through SetAppVersion.
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence;
  std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http_client;
  /// Wall time of the cache check (milliseconds since 1970).
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock;
  /// The web client's origin, e.g. "https://web.zaravuzu.net" (no trailing
  /// slash needed); the script is fetched from origin + "/sw.js".
  std::string web_origin;
};

/// Leaves the right version in the device record: the override, the stored
/// one when its fetch time is at most one day old (a time up to a day in
/// the future counts as fresh, one further ahead as stale), or the one read
/// from the script. On failure the
/// record is unchanged and the error is "Failed to fetch latest ZaravUzu
/// version" with the cause (request failed, status 300 or more, body too
/// large, not UTF-8, no version in the script). The caller applies its own
/// overall time limit; dropping the task abandons the step.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<VersionResolution, VersionError>>
resolve_client_version(VersionInput input);

}  // namespace ferrule::version

#endif  // FERRULE_SRC_VERSION_RESOLVE_CLIENT_VERSION_H
