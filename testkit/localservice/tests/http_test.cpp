// The service's plain HTTP(S) side, fetched with the project's HTTP client:
// the version script, encrypted media and the failures tests can set.
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/http_clients/http-client/src/blocking_http_client.h"
#include "testkit/localservice/tests/support/service_fixture.h"

namespace testkit::localservice::e2e {
namespace {

using ferrule::http_clients::http_client::BlockingHttpClient;
using ferrule::http_clients::http_client::HttpAgent;
using ferrule::http_clients::http_client::HttpRequest;
using ferrule::ferrobase::support::Task;
using namespace std::chrono_literals;

using Fetched = std::expected<ferrule::http_clients::http_client::HttpResponse, ferrule::http_clients::http_client::HttpError>;

Task<Fetched> fetch(BlockingHttpClient* client, std::string url) {
  co_return co_await client->execute(
      HttpRequest::get(std::move(url)).header("sec-fetch-site", "none").header("connection", "close"));
}

class HttpTest : public ServiceFixture {
 protected:
  void start(bool tls) {
    start_service({.tls = tls, .seed = "http-test"});
    ferrule::http_clients::http_client::AgentSettings settings;
    settings.proxy = "";
    if (tls) settings.extra_trust_anchors_pem = service_->tls_ca_pem();
    client_ = std::make_shared<BlockingHttpClient>(HttpAgent(settings), ferrule::http_clients::http_client::BlockingOptions{});
  }
  Fetched get(const std::string& path) { return run(fetch(client_.get(), service_->web_origin() + path)); }
  static std::string text_of(const Fetched& response) {
    return std::string(response->body.begin(), response->body.end());
  }

  std::shared_ptr<BlockingHttpClient> client_;
};

TEST_F(HttpTest, VersionScriptNamesItsRevisionAfterTheMarker) {
  start(/*tls=*/false);
  service_->http().set_version_script(1'023'456'789);
  const auto response = get("/sw.js");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status_code, 200);
  const auto text = text_of(response);
  const auto marker = text.find("client_revision");
  ASSERT_NE(marker, std::string::npos) << text;
  const auto digits = text.find_first_of("0123456789", marker);
  EXPECT_EQ(text.substr(digits, 10), "1023456789");
  EXPECT_EQ(text.find_first_of("0123456789", marker), digits);
  // The request is in the journal with its headers.
  const auto& entries = service_->journal().entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().kind, EntryKind::HttpRequest);
  EXPECT_EQ(entries.back().detail.rfind("GET /sw.js", 0), 0u);
  EXPECT_NE(entries.back().detail.find("sec-fetch-site: none"), std::string::npos) << entries.back().detail;
}

TEST_F(HttpTest, ResponsesAreServedExactlyAsSet) {
  start(/*tls=*/false);
  const std::string script = version_script_text(7);
  const Bytes not_utf8 = {'c', 'l', 'i', 'e', 'n', 't', '_', 0xFF, 0xFE, '1'};
  struct Case {
    unsigned status;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {299, Bytes(script.begin(), script.end())},
      {300, Bytes(script.begin(), script.end())},
      {200, not_utf8},
      {500, {}},
  };
  for (const auto& c : cases) {
    service_->http().set("/sw.js", HttpResponse{.status = c.status, .content_type = "text/javascript", .body = c.body});
    const auto response = get("/sw.js");
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status_code, c.status);
    if (c.status < 300) {
      EXPECT_EQ(response->body, c.body) << c.status;
    }
  }
  const auto missing = get("/nothing-here");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status_code, 404);
}

TEST_F(HttpTest, MediaIsServedEncryptedWithItsFaults) {
  start(/*tls=*/false);
  const Key32 key = KeySource::from_seed("http-media").secret("photo");
  const Bytes photo(5000, 0x37);
  const auto good = service_->http().add_media("/m/good", photo, MediaKind::Image, key);
  const auto bad_mac = service_->http().add_media("/m/bad-mac", photo, MediaKind::Image, key, MediaFault::BadMac);
  const auto bad_hash =
      service_->http().add_media("/m/bad-hash", photo, MediaKind::Image, key, MediaFault::BadEncryptedHash);
  const auto bad_plain =
      service_->http().add_media("/m/bad-plain", photo, MediaKind::Image, key, MediaFault::BadPlaintextHash);

  const auto fetched = get("/m/good");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->body, good.media.blob);
  EXPECT_EQ(sha256(fetched->body), good.media.file_enc_sha256);

  const auto mac_fetched = get("/m/bad-mac");
  ASSERT_TRUE(mac_fetched);
  ASSERT_EQ(mac_fetched->body.size(), good.media.blob.size());
  EXPECT_NE(mac_fetched->body, good.media.blob);
  EXPECT_TRUE(std::equal(good.media.blob.begin(), good.media.blob.end() - 10, mac_fetched->body.begin()))
      << "only the MAC differs";
  EXPECT_EQ(bad_mac.media.file_enc_sha256, sha256(good.media.blob)) << "the message still names the good blob";

  const auto hash_fetched = get("/m/bad-hash");
  ASSERT_TRUE(hash_fetched);
  EXPECT_NE(sha256(hash_fetched->body), bad_hash.media.file_enc_sha256);
  EXPECT_NE(bad_plain.media.file_sha256, sha256(photo));
  EXPECT_EQ(bad_plain.media.file_enc_sha256, good.media.file_enc_sha256);
}

TEST_F(HttpTest, MediaStatusesAreServed) {
  start(/*tls=*/false);
  const Key32 key = KeySource::from_seed("http-media").secret("doc");
  for (const unsigned status : {401u, 404u, 410u}) {
    const auto path = "/m/" + std::to_string(status);
    (void)service_->http().add_media(path, Bytes(100, 1), MediaKind::Document, key, MediaFault::None, status);
    const auto response = get(path);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status_code, status);
  }
}

TEST_F(HttpTest, TruncatedBodyEndsTheTransferEarly) {
  start(/*tls=*/false);
  service_->http().set("/m/cut", HttpResponse{.body = Bytes(4000, 9), .delivery = {.truncate_after = 1000}});
  // The header announced 4000 bytes; the client sees the transfer fail.
  const auto response = get("/m/cut");
  ASSERT_FALSE(response) << "got " << response->body.size() << " bytes";
}

Task<void> fetch_into(BlockingHttpClient* client, std::string url, std::optional<Fetched>* out) {
  *out = co_await fetch(client, std::move(url));
}

/// Fetches `url` and, meanwhile, moves `clock` on whenever the service
/// waits on it, until the response is in.
Task<Fetched> fetch_with_clock(BlockingHttpClient* client, std::string url, ferrule::ferrobase::support::ManualClock* clock,
                               std::chrono::seconds step) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<Fetched> result;
  asio::co_spawn(executor, fetch_into(client, std::move(url), &result),
                 ferrule::ferrobase::support::log_stray_exception{"http-test-fetch"});
  while (!result) {
    if (clock->pending_waits() > 0) clock->advance(step);
    co_await asio::post(executor, asio::use_awaitable);
  }
  co_return std::move(*result);
}

TEST_F(HttpTest, SlowBodyAdvancesWithTheServicesClock) {
  start(/*tls=*/false);
  const Bytes body(64, 5);
  service_->http().set("/m/slow", HttpResponse{.body = body, .delivery = {.chunk = 16, .pause = 10s}});
  const auto start_time = clock_.now();
  const auto response = run(fetch_with_clock(client_.get(), service_->web_origin() + "/m/slow", &clock_, 10s));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, body);
  // Three pauses between four chunks, each on the manual clock.
  EXPECT_EQ(clock_.now() - start_time, 30s);
}

TEST_F(HttpTest, HttpsWithTheServicesAuthority) {
  start(/*tls=*/true);
  ASSERT_EQ(service_->web_origin().rfind("https://127.0.0.1:", 0), 0u);
  service_->http().set_version_script(42);
  const auto response = get("/sw.js");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_NE(text_of(response).find("\"client_revision\":42"), std::string::npos);
}

}  // namespace
}  // namespace testkit::localservice::e2e
