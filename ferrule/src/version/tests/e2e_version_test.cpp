// End-to-end: the version step fetching the service-worker script from the
// local test service's HTTP server with the project's HTTP adapter.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/http_clients/http-client/src/blocking_http_client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/src/version/resolve_client_version.h"
#include "testkit/localservice/tests/support/service_fixture.h"

namespace ferrule::version::e2e {
namespace {

namespace http = ferrule::http_clients::http_client;
using ferrule::ferrobase::store::device::Device;
using ferrule::store::persistence_manager::PersistenceManager;
using testkit::localservice::EntryKind;
using testkit::localservice::HttpResponse;
using testkit::localservice::version_script_text;

constexpr AppVersion kStored{2, 3000, 111};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class E2eVersionTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-version"});
    fresh_record();
  }

  /// A record holding kStored, never fetched.
  void fresh_record() {
    Device device{};
    device.app_version_primary = kStored[0];
    device.app_version_secondary = kStored[1];
    device.app_version_tertiary = kStored[2];
    persistence_ = std::make_shared<PersistenceManager>(nullptr, std::move(device), clock_ptr());
  }

  [[nodiscard]] std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_ptr() {
    return {std::shared_ptr<void>(), &clock_};
  }

  std::expected<VersionResolution, VersionError> resolve() {
    return run(resolve_client_version({.version_override = std::nullopt, .persistence = persistence_,
                                       .http_client = http_, .clock = clock_ptr(),
                                       .web_origin = service_->web_origin()}));
  }

  [[nodiscard]] AppVersion record_version() const {
    const auto device = persistence_->device_snapshot();
    return {device->app_version_primary, device->app_version_secondary, device->app_version_tertiary};
  }

  std::shared_ptr<http::BlockingHttpClient> http_ = http::BlockingHttpClient::make_default();
  std::shared_ptr<PersistenceManager> persistence_;
};

TEST_F(E2eVersionTest, ReadsTheRevisionFromTheScriptWithTheFixedHeaders) {
  service_->http().set_version_script(1'023'456'789);
  auto resolved = resolve();
  ASSERT_TRUE(resolved) << resolved.error().chain_text();
  EXPECT_EQ(*resolved, (VersionResolution{VersionSource::Fetched, {2, 3000, 1'023'456'789}}));
  EXPECT_EQ(record_version(), (AppVersion{2, 3000, 1'023'456'789}));

  const auto request = run(service_->journal().wait_for_kind(EntryKind::HttpRequest, 0));
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->detail.rfind("GET /sw.js", 0), 0u) << request->detail;
  EXPECT_NE(request->detail.find("sec-fetch-site: none"), std::string::npos) << request->detail;
  EXPECT_NE(request->detail.find("Chrome/131.0.0.0"), std::string::npos) << request->detail;
}

struct StatusCase {
  std::string name;
  unsigned status = 200;
  std::vector<std::uint8_t> body;
  std::optional<VersionError::Kind> error;
};

TEST_F(E2eVersionTest, StatusesAndBodiesOfTheScript) {
  const auto script = bytes_of(version_script_text(77));
  const std::vector<StatusCase> cases = {
      {"status 299 is success", 299, script, std::nullopt},
      {"status 300 fails", 300, script, VersionError::Kind::HttpStatus},
      {"status 500 fails", 500, script, VersionError::Kind::HttpStatus},
      {"a body that is not UTF-8", 200, {'c', 'l', 'i', 0xFF, 0xFE, '7'}, VersionError::Kind::NotUtf8},
      {"a script without a version", 200, bytes_of("self.skipWaiting();"), VersionError::Kind::NoVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_record();
    HttpResponse response;
    response.status = c.status;
    response.body = c.body;
    service_->http().set("/sw.js", response);
    auto resolved = resolve();
    if (!c.error) {
      ASSERT_TRUE(resolved) << resolved.error().chain_text();
      EXPECT_EQ(record_version(), (AppVersion{2, 3000, 77}));
      continue;
    }
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind(), *c.error) << resolved.error().chain_text();
    if (*c.error == VersionError::Kind::HttpStatus) {
      EXPECT_EQ(resolved.error().status(), c.status);
    }
    EXPECT_EQ(record_version(), kStored);
    EXPECT_EQ(persistence_->device_snapshot()->app_version_last_fetched_ms, 0);
  }
}

TEST_F(E2eVersionTest, AMissingScriptIsAStatusFailure) {
  auto resolved = resolve();
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), VersionError::Kind::HttpStatus);
  EXPECT_EQ(resolved.error().status(), 404);
  EXPECT_EQ(record_version(), kStored);
}

}  // namespace
}  // namespace ferrule::version::e2e
