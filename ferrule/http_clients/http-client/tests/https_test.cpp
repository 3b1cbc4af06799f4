// The adapter over TLS: the built-in trust anchors and nothing of the
// machine's, the test-only extra anchor, and redirects that never leave
// https.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "ferrule/http_clients/http-client/src/blocking_http_client.h"
#include "ferrule/http_clients/http-client/tests/http_server.h"
#include "ferrule/transports/websocket/tests/support/scoped_env.h"
#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "testkit/support/file_io.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::http_clients::http_client {
namespace {

using ferrule::ferrobase::support::Task;
using testkit::support::run_task;
using testing::HttpServer;

std::expected<HttpResponse, HttpError> execute_https(HttpClient& client, HttpRequest request) {
  return run_task(client.execute(std::move(request)));
}

std::shared_ptr<BlockingHttpClient> trusting_test_authority() {
  AgentSettings settings;
  settings.extra_trust_anchors_pem = ferrule::transports::websocket::testing::test_ca_pem();
  return std::make_shared<BlockingHttpClient>(HttpAgent(settings), BlockingOptions{});
}

TEST(Https, TestServerIsRefusedWithoutTheExtraAnchorAndAcceptedWithIt) {
  HttpServer server(HttpServer::Tls::On);
  const auto refused = execute_https(*BlockingHttpClient::make_default(), HttpRequest::get(server.url("/status/200/5")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();
  const auto accepted = execute_https(*trusting_test_authority(), HttpRequest::get(server.url("/status/200/5")));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(accepted->body.size(), 5u);
}

// libcurl and OpenSSL would read these to find the machine's store.
TEST(Https, CertificateStoreVariablesAreNotConsulted) {
  HttpServer server(HttpServer::Tls::On);
  const testkit::support::TempDir dir("orvo-http-trust");
  testkit::support::write_file(dir / "ca.pem", ferrule::transports::websocket::testing::test_ca_pem());
  {
    const ferrule::transports::websocket::testing::ScopedEnv cert_file("SSL_CERT_FILE", (dir / "ca.pem").string());
    const ferrule::transports::websocket::testing::ScopedEnv cert_dir("SSL_CERT_DIR", dir.path().string());
    const ferrule::transports::websocket::testing::ScopedEnv curl_bundle("CURL_CA_BUNDLE", (dir / "ca.pem").string());
    const auto refused = execute_https(*BlockingHttpClient::make_default(), HttpRequest::get(server.url("/status/200/5")));
    EXPECT_FALSE(refused.has_value());
  }
}

// An https URL never follows a redirect to http; an http URL may go to
// either.
TEST(Https, RedirectsNeverLeaveHttps) {
  HttpServer plain;
  HttpServer secure(HttpServer::Tls::On);
  HttpServer other_secure(HttpServer::Tls::On);
  const struct {
    const char* name;
    const HttpServer& start;
    std::string path;
    bool follows;
  } cases[] = {
      {"https to https", secure, fmt::format("/redirect-to/https/{}", other_secure.port()), true},
      {"http to https", plain, fmt::format("/redirect-to/https/{}", other_secure.port()), true},
      {"http to http", plain, "/redirect", true},
      {"https to http", secure, fmt::format("/redirect-to/http/{}", plain.port()), false},
  };
  auto client = trusting_test_authority();
  for (const auto& c : cases) {
    const auto plain_before = plain.requests().size();
    const auto result = execute_https(*client, HttpRequest::get(c.start.url(c.path)));
    if (c.follows) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      EXPECT_EQ(result->status_code, 200) << c.name;
      EXPECT_EQ(result->body.size(), 5u) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(),
              fmt::format("refused a redirect from an https URL to http://127.0.0.1:{}/status/200/5", plain.port()));
    EXPECT_EQ(plain.requests().size(), plain_before) << "the plain server was reached";
  }
  // The same rule holds for streaming downloads.
  auto download = client->download_stream(HttpRequest::get(secure.url(fmt::format("/redirect-to/http/{}", plain.port()))));
  EXPECT_FALSE(download.has_value());
}

}  // namespace
}  // namespace ferrule::http_clients::http_client
