// BlockingHttpClient::execute against a loopback HTTP server.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "ferrule/http_clients/http-client/src/blocking_http_client.h"
#include "ferrule/http_clients/http-client/tests/http_server.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "testkit/support/run_task.h"

namespace ferrule::http_clients::http_client {
namespace {

using namespace asio::experimental::awaitable_operators;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;
using ferrule::transports::websocket::testing::sleep_for;
using ferrule::transports::websocket::testing::wait_until;
using testing::HttpServer;

/// Runs one execute on a fresh io_context.
std::expected<HttpResponse, HttpError> execute(HttpClient& client, HttpRequest request) {
  return run_task(client.execute(std::move(request)));
}

std::string text_of(const HttpResponse& response) { return {response.body.begin(), response.body.end()}; }

std::optional<std::string> header_of(const testing::SeenRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return value;
  return std::nullopt;
}

TEST(Execute, RefusedMethodsOpenNoConnection) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  for (const char* method : {"get", "PUT"}) {
    auto request = HttpRequest::get(server.url("/status/200/1"));
    request.method = method;
    const auto result = execute(*client, request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), fmt::format("Unsupported HTTP method: {}", method));
  }
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(client->pool_used());
  // A request that fails after it was built still counts as pool use.
  const auto refused = execute(*client, HttpRequest::get("http://127.0.0.1:1/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("onnect"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(client->pool_used());
}

TEST(Execute, BodiesAndHeadersAsSent) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  auto post = HttpRequest::post(server.url("/echo")).header("x-test", "one");
  post.header("x-test", "two");  // replaces
  ASSERT_TRUE(execute(*client, post).has_value());
  auto get = HttpRequest::get(server.url("/echo"));
  get.body = SharedBytes::copy_of({reinterpret_cast<const std::uint8_t*>("ignored"), 7});
  ASSERT_TRUE(execute(*client, get).has_value());
  auto with_body = HttpRequest::post(server.url("/echo"));
  with_body.body = SharedBytes::copy_of({reinterpret_cast<const std::uint8_t*>("payload"), 7});
  const auto echoed = execute(*client, with_body);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_TRUE(text_of(*echoed).ends_with("\npayload"));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body_bytes, 0u);
  EXPECT_EQ(header_of(seen[0], "content-length"), std::optional<std::string>("0"));
  EXPECT_EQ(header_of(seen[0], "x-test"), std::optional<std::string>("two"));
  EXPECT_FALSE(header_of(seen[0], "content-type").has_value());
  EXPECT_FALSE(header_of(seen[0], "expect").has_value());
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body_bytes, 0u);
  EXPECT_EQ(seen[2].body, "payload");
}

TEST(Execute, StatusesComeBackAsResponses) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  const struct {
    const char* path;
    std::uint16_t status;
    std::size_t size;
  } cases[] = {
      {"/status/404/1000000", 404, 65'536},   // error pages are capped at 64 KiB
      {"/truncate/500/1000/100", 500, 100},   // a broken error page is what was read
      {"/status/503/10", 503, 10},
      {"/status/200/300000", 200, 300'000},
      {"/redirect", 200, 5},
  };
  for (const auto& c : cases) {
    const auto result = execute(*client, HttpRequest::get(server.url(c.path)));
    ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error().message();
    EXPECT_EQ(result->status_code, c.status) << c.path;
    EXPECT_EQ(result->body.size(), c.size) << c.path;
  }
}

TEST(Execute, TruncatedSuccessBodyAndSizeLimitAreErrors) {
  HttpServer server;
  BlockingOptions options;
  options.body_limit = 1000;
  BlockingHttpClient client(HttpAgent::library_default(), options);
  const auto truncated = execute(client, HttpRequest::get(server.url("/truncate/200/1000/100")));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_FALSE(truncated.error().message().empty());
  const auto at_limit = execute(client, HttpRequest::get(server.url("/status/200/1000")));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->body.size(), 1000u);
  const auto over = execute(client, HttpRequest::get(server.url("/status/200/1001")));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "response body is larger than the limit of 1000 bytes");
  // A smaller limit than 64 KiB also caps error pages.
  const auto page = execute(client, HttpRequest::get(server.url("/status/404/5000")));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body.size(), 1000u);
}

TEST(Execute, StalledServerTimesOut) {
  HttpServer server;
  AgentSettings settings;
  settings.stall_timeout = std::chrono::seconds(1);
  BlockingHttpClient client(HttpAgent(settings), BlockingOptions{});
  // The time limit is far away: the stall rule ends the exchange.
  const auto result = execute(client, HttpRequest::get(server.url("/stall")).with_time_limit(std::chrono::minutes(10)));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("Timeout was reached"), std::string::npos) << result.error().message();
}

// A server that sends one byte every 100 ms is never "stalled"; only the
// exchange's own time limit ends it (without it, the 200 bytes would all
// arrive after 20 s and the test would fail, not hang).
TEST(Execute, TricklingServerIsCutOffAtTheTimeLimit) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  const auto result =
      execute(*client, HttpRequest::get(server.url("/trickle/100/200")).with_time_limit(std::chrono::milliseconds(400)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "the exchange took longer than its time limit of 400 ms");
  // Without a limit of its own, a request gets the small default.
  EXPECT_EQ(BlockingOptions{}.time_limit, std::chrono::seconds(30));
  EXPECT_EQ(BlockingOptions{}.time_limit, kDefaultTimeLimit);
}

// Bodies read into memory are small by default, larger per request, and
// never beyond the in-memory ceiling: anything larger streams.
TEST(Execute, BodyLimitsAreSmallByDefaultAndSetPerRequest) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  const auto at_default = fmt::format("/status/200/{}", kDefaultBodyLimit);
  const auto over_default = fmt::format("/status/200/{}", kDefaultBodyLimit + 1);
  const struct {
    const char* name;
    std::string path;
    std::optional<std::uint64_t> limit;
    std::string error;  // empty: the whole body arrives
  } cases[] = {
      {"default limit, body at it", at_default, std::nullopt, ""},
      {"default limit, one byte over", over_default, std::nullopt,
       fmt::format("response body is larger than the limit of {} bytes", kDefaultBodyLimit)},
      {"larger limit of the request", over_default, kDefaultBodyLimit * 2, ""},
      {"smaller limit of the request", "/status/200/101", 100, "response body is larger than the limit of 100 bytes"},
  };
  for (const auto& c : cases) {
    auto request = HttpRequest::get(server.url(c.path));
    if (c.limit) request.with_body_limit(*c.limit);
    const auto result = execute(*client, request);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
  }
  EXPECT_EQ(kDefaultBodyLimit, 4u << 20);

  // A limit above the in-memory ceiling is refused before any connection.
  const auto connections = server.connections();
  const auto huge = execute(*client, HttpRequest::get(server.url("/status/200/1")).with_body_limit(kMaxInMemoryBodyLimit + 1));
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().message().find("use a streaming download"), std::string::npos) << huge.error().message();
  EXPECT_EQ(server.connections(), connections);
}

TEST(Execute, UnreachableAndInvalidRequestsAreErrors) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  const auto bad_header = execute(*client, HttpRequest::get(server.url("/echo")).header("bad name", "x"));
  ASSERT_FALSE(bad_header.has_value());
  const auto bad_value = execute(*client, HttpRequest::get(server.url("/echo")).header("x", "a\r\nInjected: 1"));
  ASSERT_FALSE(bad_value.has_value());
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(client->pool_used());
  // A request that fails after it was built still counts as pool use.
  const auto refused = execute(*client, HttpRequest::get("http://127.0.0.1:1/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("onnect"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(client->pool_used());
}

TEST(Execute, PoolFootprint) {
  HttpServer server;
  const struct {
    const char* name;
    const char* connection;
    const char* url_scheme;
    bool marks;
  } cases[] = {
      {"plain GET", nullptr, "http", true},
      {"close among tokens", "keep-alive, Close", "http", false},
      {"keep-alive only", "keep-alive", "http", true},
      {"other scheme", nullptr, "ftp", false},
      {"non-ASCII connection value skipped", "close, caf\xc3\xa9", "http", true},
  };
  for (const auto& c : cases) {
    auto client = BlockingHttpClient::make_default();
    const auto fresh = client->pool_footprint();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->idle_connections, 0u);
    EXPECT_EQ(fresh->buffer_bytes, 0u);
    auto request = HttpRequest::get(fmt::format("{}://127.0.0.1:{}/status/200/1", c.url_scheme, server.port()));
    if (c.connection) request.header("connection", c.connection);
    (void)execute(*client, request);
    EXPECT_EQ(client->pool_used(), c.marks) << c.name;
    const auto after = client->pool_footprint();
    EXPECT_EQ(after->idle_connections, c.marks ? 3u : 0u) << c.name;
    EXPECT_EQ(after->buffer_bytes, c.marks ? 98'304u : 0u) << c.name;
    EXPECT_FALSE(after->third.has_value());
  }
  auto app = BlockingHttpClient::with_agent(HttpAgent::library_default());
  (void)execute(*app, HttpRequest::get(server.url("/status/200/1")));
  EXPECT_FALSE(app->pool_footprint().has_value());
}

TEST(Execute, AbandonedExchangeRunsOnAndLaterOnesWork) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  asio::io_context io;
  run_task(io, [&]() -> Task<void> {
    auto slow = HttpRequest::get(server.url("/slow/300"));
    // The caller gives up after 30 ms; the exchange runs on.
    auto first = co_await (client->execute(std::move(slow)) || sleep_for(std::chrono::milliseconds(30)));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_EQ(server.slow_answers(), 0);
    EXPECT_TRUE(co_await wait_until([&] { return server.slow_answers() > 0; }));
  }());
  EXPECT_EQ(server.slow_answers(), 1);
  const auto later = execute(*client, HttpRequest::get(server.url("/status/200/3")));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->body.size(), 3u);
}

// The caller's io_context may go while its exchange still runs on the
// pool: the answer is then dropped, never posted to the context that is gone
// (run under ASan to see it).
TEST(Execute, CallerContextMayGoWhileTheExchangeRuns) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  {
    asio::io_context io;
    run_task(io, [&]() -> Task<void> {
      auto slow = HttpRequest::get(server.url("/slow/300"));
      auto first = co_await (client->execute(std::move(slow)) || sleep_for(std::chrono::milliseconds(30)));
      EXPECT_EQ(first.index(), 1u);
      // The exchange is under way on the pool when the context goes.
      EXPECT_TRUE(co_await wait_until([&] { return !server.requests().empty(); }));
    }());
  }
  // Waits for the pool's job, which answers after the context went.
  client.reset();
  EXPECT_EQ(server.slow_answers(), 1);
}

}  // namespace
}  // namespace ferrule::http_clients::http_client
