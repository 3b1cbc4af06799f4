// resolve_client_version.cpp - override, cache check, script fetch.
#include "ferrule/src/version/resolve_client_version.h"

#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferrobase/support/utf8.h"
#include "ferrule/http_clients/http-client/src/http_client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/src/version/parse_service_worker.h"

namespace ferrule::version {
namespace {

namespace http = ferrule::http_clients::http_client;
namespace device_store = ferrule::ferrobase::store::device;
using ferrule::ferrobase::support::Clock;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";
constexpr std::int64_t kNanosPerMilli = 1'000'000;

const auto& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::version");
  return logger;
}

AppVersion stored_version(const device_store::Device& device) {
  return {device.app_version_primary, device.app_version_secondary, device.app_version_tertiary};
}

/// Whether the stored fetch time (Unix milliseconds) is at most a day
/// before `now`. 0 means never fetched; a time too far out to be measured in
/// nanoseconds is treated as unknown. A time after `now` (the clock was
/// set back) is fresh, but only up to a day ahead: a stamp written while
/// the clock ran far ahead would otherwise keep an old version for as long.
bool is_fresh(std::int64_t fetched_ms, Clock::SystemTimePoint now) {
  if (fetched_ms == 0) return false;
  constexpr auto kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerMilli / 2;
  if (fetched_ms > kLimit || fetched_ms < -kLimit) return false;
  const auto fetched = std::chrono::nanoseconds(fetched_ms * kNanosPerMilli);
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const auto age = now_ns - fetched;
  const auto lifetime = std::chrono::duration_cast<std::chrono::nanoseconds>(kVersionCacheLifetime);
  return -lifetime <= age && age <= lifetime;
}

std::string script_url(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string url(origin);
  url.append(kVersionScriptPath);
  return url;
}

/// The script's text, checked: status below 300, bounded size, UTF-8.
Task<std::expected<std::string, VersionError>> fetch_script(std::shared_ptr<http::HttpClient> client,
                                                           std::string url) {
  auto request = http::HttpRequest::get(url)
                     .header("sec-fetch-site", "none")
                     .header("connection", "close")
                     .header("user-agent", std::string(kUserAgent))
                     .with_body_limit(kMaxScriptBytes)
                     .with_time_limit(kScriptRequestTimeLimit);
  auto response = co_await client->execute(std::move(request));
  if (!response) co_return std::unexpected(VersionError::request_failed(url, response.error().message()));
  if (response->status_code >= 300) co_return std::unexpected(VersionError::http_status(url, response->status_code));
  // The adapter enforces the limit; a body past it from any other client is
  // refused the same way.
  if (response->body.size() > kMaxScriptBytes) co_return std::unexpected(VersionError::body_too_large(url, kMaxScriptBytes));
  const std::span<const std::uint8_t> body(response->body);
  if (const auto bad = ferrule::ferrobase::support::validate_utf8(body)) {
    co_return std::unexpected(VersionError::not_utf8(url, bad->to_string()));
  }
  co_return std::string(response->body.begin(), response->body.end());
}

Task<void> store_version(std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence,
                         AppVersion version) {
  device_store::DeviceCommand command = device_store::SetAppVersion{version[0], version[1], version[2]};
  co_await persistence->modify_device(std::move(command));
}

}  // namespace

Task<std::expected<VersionResolution, VersionError>> resolve_client_version(VersionInput input) {
  if (input.version_override) {
    const auto version = *input.version_override;
    log()->debug("Using user-provided override version: {}.{}.{}", version[0], version[1], version[2]);
    co_await store_version(input.persistence, version);
    co_return VersionResolution{VersionSource::Override, version};
  }

  const auto device = input.persistence->device_snapshot();
  if (is_fresh(device->app_version_last_fetched_ms, input.clock->system_now())) {
    const auto version = stored_version(*device);
    log()->debug("Using cached version: {}.{}.{}", version[0], version[1], version[2]);
    co_return VersionResolution{VersionSource::Cached, version};
  }

  log()->debug("ZaravUzu version is stale or missing, fetching latest...");
  auto url = script_url(input.web_origin);
  ORVO_CO_TRY(script, co_await fetch_script(input.http_client, url));
  const auto version = parse_service_worker(script);
  if (!version) co_return std::unexpected(VersionError::no_version(url, std::string(kRevisionMarker)));
  log()->debug("Fetched latest version: {}.{}.{}", (*version)[0], (*version)[1], (*version)[2]);
  co_await store_version(input.persistence, *version);
  co_return VersionResolution{VersionSource::Fetched, *version};
}

}  // namespace ferrule::version
