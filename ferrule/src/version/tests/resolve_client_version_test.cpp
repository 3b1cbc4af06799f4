// Which version the device record holds after the version step: the
// override, the stored one while fresh, or the script's; and what a failed
// fetch leaves behind.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/http_clients/http-client/src/http_client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/src/version/resolve_client_version.h"
#include "testkit/support/run_task.h"

namespace ferrule::version {
namespace {

using namespace std::chrono_literals;
namespace http = ferrule::http_clients::http_client;
using ferrule::ferrobase::store::device::Device;
using ferrule::ferrobase::support::ManualClock;
using ferrule::ferrobase::support::Task;
using ferrule::store::persistence_manager::PersistenceManager;

constexpr AppVersion kStored{2, 3000, 111};
constexpr char kOrigin[] = "https://web.example.test/";
constexpr char kScriptUrl[] = "https://web.example.test/sw.js";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

/// Answers every request with the response (or error) it was given and
/// keeps the requests.
class FakeHttpClient final : public http::HttpClient {
 public:
  Task<std::expected<http::HttpResponse, http::HttpError>> execute(http::HttpRequest request) override {
    requests.push_back(std::move(request));
    if (error) co_return std::unexpected(http::HttpError(*error));
    co_return response;
  }
  bool supports_streaming_download() const override { return false; }
  std::expected<http::StreamingDownload, http::HttpError> download_stream(http::HttpRequest) override {
    return std::unexpected(http::HttpError("unsupported"));
  }
  bool supports_streaming_upload() const override { return false; }
  std::expected<http::HttpResponse, http::HttpError> upload_stream(http::HttpRequest,
                                                                   std::unique_ptr<http::BodyReader>,
                                                                   std::uint64_t) override {
    return std::unexpected(http::HttpError("unsupported"));
  }
  std::optional<http::PoolFootprint> pool_footprint() const override { return std::nullopt; }

  http::HttpResponse response{bytes_of(R"({"client_revision":1023456789})"), 200};
  std::optional<std::string> error;
  std::vector<http::HttpRequest> requests;
};

class ResolveClientVersionTest : public ::testing::Test {
 protected:
  /// A record holding kStored, fetched `age` before now (never when none).
  void store_version(std::optional<std::chrono::nanoseconds> age) {
    Device device{};
    device.app_version_primary = kStored[0];
    device.app_version_secondary = kStored[1];
    device.app_version_tertiary = kStored[2];
    device.app_version_last_fetched_ms = age ? now_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(*age).count() : 0;
    persistence_ = std::make_shared<PersistenceManager>(nullptr, std::move(device), clock_ptr());
  }

  [[nodiscard]] std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.system_now().time_since_epoch()).count();
  }
  [[nodiscard]] std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_ptr() {
    return {std::shared_ptr<void>(), &clock_};
  }

  std::expected<VersionResolution, VersionError> resolve(std::optional<AppVersion> override_version = {}) {
    return testkit::support::run_task(resolve_client_version(
        {.version_override = override_version, .persistence = persistence_, .http_client = http_,
         .clock = clock_ptr(), .web_origin = kOrigin}));
  }

  [[nodiscard]] AppVersion record_version() const {
    const auto device = persistence_->device_snapshot();
    return {device->app_version_primary, device->app_version_secondary, device->app_version_tertiary};
  }
  [[nodiscard]] std::int64_t record_fetched_ms() const {
    return persistence_->device_snapshot()->app_version_last_fetched_ms;
  }

  ManualClock clock_;
  std::shared_ptr<FakeHttpClient> http_ = std::make_shared<FakeHttpClient>();
  std::shared_ptr<PersistenceManager> persistence_;
};

TEST_F(ResolveClientVersionTest, OverrideWinsOverAFreshVersionAndStampsTheFetchTime) {
  store_version(1h);
  const AppVersion fixed{2, 2412, 7};
  auto resolved = resolve(fixed);
  ASSERT_TRUE(resolved) << resolved.error().chain_text();
  EXPECT_EQ(*resolved, (VersionResolution{VersionSource::Override, fixed}));
  EXPECT_EQ(record_version(), fixed);
  EXPECT_EQ(record_fetched_ms(), now_ms());
  EXPECT_TRUE(http_->requests.empty());
}

struct AgeCase {
  std::string name;
  std::optional<std::chrono::nanoseconds> age;  // none: never fetched
  bool fetches = false;
};

TEST_F(ResolveClientVersionTest, StoredVersionIsUsedWhileAtMostADayOld) {
  const std::vector<AgeCase> cases = {
      {"exactly one day", std::chrono::nanoseconds(24h), false},
      {"one millisecond younger", std::chrono::nanoseconds(24h - 1ms), false},
      {"fetched an hour in the future", -std::chrono::nanoseconds(1h), false},
      {"fetched exactly a day in the future", -std::chrono::nanoseconds(24h), false},
      {"fetched more than a day in the future", -std::chrono::nanoseconds(24h + 1ms), true},
      {"one millisecond older", std::chrono::nanoseconds(24h + 1ms), true},
      {"never fetched", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_->requests.clear();
    store_version(c.age);
    const auto fetched_before = record_fetched_ms();
    auto resolved = resolve();
    ASSERT_TRUE(resolved) << resolved.error().chain_text();
    EXPECT_EQ(http_->requests.size(), c.fetches ? 1u : 0u);
    if (c.fetches) {
      EXPECT_EQ(*resolved, (VersionResolution{VersionSource::Fetched, {2, 3000, 1023456789}}));
      EXPECT_EQ(record_fetched_ms(), now_ms());
    } else {
      EXPECT_EQ(*resolved, (VersionResolution{VersionSource::Cached, kStored}));
      EXPECT_EQ(record_version(), kStored);
      EXPECT_EQ(record_fetched_ms(), fetched_before);
    }
  }
}

TEST_F(ResolveClientVersionTest, OneNanosecondPastADayFetches) {
  store_version(std::chrono::nanoseconds(24h));
  clock_.advance(1ns);
  auto resolved = resolve();
  ASSERT_TRUE(resolved) << resolved.error().chain_text();
  EXPECT_EQ(resolved->source, VersionSource::Fetched);
  EXPECT_EQ(http_->requests.size(), 1u);
}

TEST_F(ResolveClientVersionTest, AFetchedVersionServesTheNextConnectsOfTheDay) {
  store_version(std::nullopt);
  ASSERT_TRUE(resolve());
  clock_.advance(23h);
  auto again = resolve();
  ASSERT_TRUE(again) << again.error().chain_text();
  EXPECT_EQ(*again, (VersionResolution{VersionSource::Cached, {2, 3000, 1023456789}}));
  EXPECT_EQ(http_->requests.size(), 1u);
}

TEST_F(ResolveClientVersionTest, TheRequestIsBoundedAndCarriesTheFixedHeaders) {
  store_version(std::nullopt);
  ASSERT_TRUE(resolve());
  ASSERT_EQ(http_->requests.size(), 1u);
  const auto& request = http_->requests.front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, kScriptUrl);
  EXPECT_FALSE(request.body);
  EXPECT_EQ(request.headers.at("sec-fetch-site"), "none");
  EXPECT_EQ(request.headers.at("connection"), "close");
  EXPECT_EQ(request.headers.at("user-agent"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36");
  EXPECT_EQ(request.max_body_bytes, kMaxScriptBytes);
  EXPECT_EQ(request.time_limit, std::chrono::milliseconds(kScriptRequestTimeLimit));
}

struct FailureCase {
  std::string name;
  http::HttpResponse response;
  std::optional<std::string> request_error;
  VersionError::Kind kind;
  std::string cause;
};

TEST_F(ResolveClientVersionTest, AFailedFetchLeavesTheRecordAsItWas) {
  const std::vector<FailureCase> cases = {
      {"status 300", {bytes_of(R"({"client_revision":5})"), 300}, std::nullopt, VersionError::Kind::HttpStatus,
       std::string("HTTP request to ") + kScriptUrl + " returned status 300"},
      {"status 503", {bytes_of("busy"), 503}, std::nullopt, VersionError::Kind::HttpStatus,
       std::string("HTTP request to ") + kScriptUrl + " returned status 503"},
      {"request error", {}, "connection refused", VersionError::Kind::RequestFailed,
       std::string("HTTP request to ") + kScriptUrl + " failed: connection refused"},
      {"not UTF-8", {{'c', 'l', 0xC3, 0x28, '1'}, 200}, std::nullopt, VersionError::Kind::NotUtf8,
       std::string("response from ") + kScriptUrl + " is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"no version", {bytes_of("self.skipWaiting()"), 200}, std::nullopt, VersionError::Kind::NoVersion,
       std::string("no version after the marker \"client_revision\" in ") + kScriptUrl},
      {"body past the limit", {std::vector<std::uint8_t>(kMaxScriptBytes + 1, 'a'), 200}, std::nullopt,
       VersionError::Kind::BodyTooLarge,
       std::string("response from ") + kScriptUrl + " is larger than " + std::to_string(kMaxScriptBytes) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_version(25h);
    const auto fetched_before = record_fetched_ms();
    http_->response = c.response;
    http_->error = c.request_error;
    auto resolved = resolve();
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind(), c.kind);
    EXPECT_EQ(resolved.error().message(), "Failed to fetch latest ZaravUzu version");
    ASSERT_NE(resolved.error().cause(), nullptr);
    EXPECT_EQ(resolved.error().cause()->to_string(), c.cause);
    EXPECT_EQ(record_version(), kStored);
    EXPECT_EQ(record_fetched_ms(), fetched_before);
  }
}

TEST_F(ResolveClientVersionTest, Status299IsReadAsSuccess) {
  store_version(std::nullopt);
  http_->response = {bytes_of(R"({"client_revision":42})"), 299};
  auto resolved = resolve();
  ASSERT_TRUE(resolved) << resolved.error().chain_text();
  EXPECT_EQ(record_version(), (AppVersion{2, 3000, 42}));
}

}  // namespace
}  // namespace ferrule::version
