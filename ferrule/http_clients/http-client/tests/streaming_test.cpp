// Streaming downloads and uploads: method checks, limits, error pages and
// constant memory for bodies far larger than the buffers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (its header is not installed here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "ferrule/http_clients/http-client/src/blocking_http_client.h"
#include "ferrule/http_clients/http-client/tests/http_server.h"

namespace ferrule::http_clients::http_client {
namespace {

using testing::HttpServer;

/// Memory in use by this process in bytes: resident memory, or under
/// AddressSanitizer (whose quarantine keeps freed memory resident) the bytes
/// currently allocated.
std::uint64_t resident_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#endif
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

/// Reads a whole body with `chunk`-byte reads; the total, and the peak of
/// resident memory above `baseline` seen meanwhile.
struct Drained {
  std::uint64_t total = 0;
  std::uint64_t peak_growth = 0;
  std::optional<std::string> error;
};
Drained drain(BodyReader& reader, std::size_t chunk, std::uint64_t baseline = 0) {
  Drained out;
  std::vector<std::uint8_t> buffer(chunk);
  for (std::uint64_t reads = 0;; ++reads) {
    auto n = reader.read(buffer);
    if (!n) {
      out.error = n.error().message();
      return out;
    }
    if (*n == 0) return out;
    out.total += *n;
    if (baseline != 0 && reads % 256 == 0) out.peak_growth = std::max(out.peak_growth, resident_bytes() - std::min(baseline, resident_bytes()));
  }
}

/// A generated body of `size` bytes; counts reads and notes its release.
class GeneratedBody final : public BodyReader {
 public:
  GeneratedBody(std::uint64_t size, bool* released, std::uint64_t extra = 0, bool fail = false)
      : left_(size + extra), released_(released), fail_(fail) {}
  ~GeneratedBody() override {
    if (released_) *released_ = true;
  }
  std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer) override {
    ++reads;
    if (fail_) return std::unexpected(HttpError{"disk went away"});
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    std::fill_n(buffer.begin(), n, std::uint8_t{'u'});
    left_ -= n;
    return n;
  }
  int reads = 0;

 private:
  std::uint64_t left_;
  bool* released_;
  bool fail_;
};

TEST(Streaming, MethodsAreChecked) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  EXPECT_TRUE(client->supports_streaming_download());
  EXPECT_TRUE(client->supports_streaming_upload());
  const auto download = client->download_stream(HttpRequest::post(server.url("/status/200/1")));
  ASSERT_FALSE(download.has_value());
  EXPECT_EQ(download.error().message(), "Streaming only supports GET, got: POST");
  bool released = false;
  auto body = std::make_unique<GeneratedBody>(10, &released);
  auto* raw = body.get();
  int reads_before_release = -1;
  (void)raw;
  const auto upload = client->upload_stream(HttpRequest::get(server.url("/count")), std::move(body), 10);
  ASSERT_FALSE(upload.has_value());
  EXPECT_EQ(upload.error().message(), "Upload streaming only supports POST, got: GET");
  EXPECT_TRUE(released);
  (void)reads_before_release;
  EXPECT_EQ(server.connections(), 0);
}

TEST(Streaming, DownloadStatusesAndLimit) {
  HttpServer server;
  BlockingOptions options;
  options.stream_body_limit = 1 << 20;
  BlockingHttpClient client(HttpAgent::library_default(), options);
  auto not_found = client.download_stream(HttpRequest::get(server.url("/status/404/70000")));
  ASSERT_TRUE(not_found.has_value());
  EXPECT_EQ(not_found->status_code, 404);
  EXPECT_EQ(drain(*not_found->reader, 4096).total, 70'000u);  // the reader has no 64 KiB cap
  // A body exactly at the limit arrives whole.
  auto at_limit = client.download_stream(HttpRequest::get(server.url("/status/200/1048576")));
  ASSERT_TRUE(at_limit.has_value());
  const auto whole = drain(*at_limit->reader, 10'000);
  EXPECT_FALSE(whole.error.has_value()) << *whole.error;
  EXPECT_EQ(whole.total, 1u << 20);
  // An announced body over the limit fails before any byte is read; one
  // that is not announced fails at the read that would pass the limit, and
  // never ends early as if it were complete.
  auto announced = client.download_stream(HttpRequest::get(server.url("/status/200/3145728")));
  ASSERT_FALSE(announced.has_value());
  EXPECT_EQ(announced.error().message(), "response body is larger than the limit of 1048576 bytes");
  auto per_request = client.download_stream(HttpRequest::get(server.url("/status/404/3000")).with_body_limit(2000));
  ASSERT_TRUE(per_request.has_value());
  const auto cut = drain(*per_request->reader, 1000);
  EXPECT_EQ(cut.total, 2000u);
  EXPECT_EQ(cut.error, std::optional<std::string>("response body is larger than the limit of 2000 bytes"));
  EXPECT_TRUE(client.pool_used());
  // A body that breaks off is an error of the read.
  auto truncated = client.download_stream(HttpRequest::get(server.url("/truncate/200/50000/1000")));
  ASSERT_TRUE(truncated.has_value());
  EXPECT_TRUE(drain(*truncated->reader, 4096).error.has_value());
  // No server: an error before any reader.
  EXPECT_FALSE(client.download_stream(HttpRequest::get("http://127.0.0.1:1/")).has_value());
}

TEST(Streaming, UploadsSendTheDeclaredLength) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  auto empty = client->upload_stream(HttpRequest::post(server.url("/count")), std::make_unique<GeneratedBody>(0, nullptr), 0);
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(std::string(empty->body.begin(), empty->body.end()), "0");
  auto some = client->upload_stream(HttpRequest::post(server.url("/count")).header("x-kind", "media"),
                                    std::make_unique<GeneratedBody>(100'000, nullptr), 100'000);
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(std::string(some->body.begin(), some->body.end()), "100000");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  int lengths = 0;
  for (const auto& [name, value] : seen[0].headers) {
    if (name == "content-length" || name == "Content-Length") {
      ++lengths;
      EXPECT_EQ(value, "0");
    }
    EXPECT_NE(name, "Transfer-Encoding");
  }
  EXPECT_EQ(lengths, 1);
  // Error pages come back capped.
  auto page = client->upload_stream(HttpRequest::post(server.url("/status/500/200000")),
                                    std::make_unique<GeneratedBody>(10, nullptr), 10);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status_code, 500);
  EXPECT_EQ(page->body.size(), 65'536u);
}

// A download whose server trickles is ended by the request's time limit,
// however patiently the reader reads (without it, the 200 bytes would all
// arrive after 20 s).
TEST(Streaming, TricklingDownloadIsCutOffAtTheTimeLimit) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  auto download = client->download_stream(
      HttpRequest::get(server.url("/trickle/100/200")).with_time_limit(std::chrono::milliseconds(400)));
  ASSERT_TRUE(download.has_value()) << download.error().message();
  const auto drained = drain(*download->reader, 4096);
  EXPECT_EQ(drained.error, std::optional<std::string>("the exchange took longer than its time limit of 400 ms"));
  EXPECT_LT(drained.total, 200u);
  EXPECT_EQ(BlockingOptions{}.stream_time_limit, kDefaultStreamTimeLimit);
  EXPECT_EQ(BlockingOptions{}.stream_body_limit, kDefaultStreamBodyLimit);
}

TEST(Streaming, FaultyUploadReadersFail) {
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  auto too_much = client->upload_stream(HttpRequest::post(server.url("/count")),
                                        std::make_unique<GeneratedBody>(1000, nullptr, /*extra=*/10), 1000);
  ASSERT_FALSE(too_much.has_value());
  EXPECT_EQ(too_much.error().message(), "the body reader delivered more than the declared content length");
  auto failing = client->upload_stream(HttpRequest::post(server.url("/count")),
                                       std::make_unique<GeneratedBody>(1000, nullptr, 0, /*fail=*/true), 1000);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message(), "disk went away");
}

TEST(Streaming, LargeBodiesMoveInConstantMemory) {
  constexpr std::uint64_t kSize = 256ull << 20;  // far larger than the 16 KiB buffers
  constexpr std::uint64_t kAllowedGrowth = 24ull << 20;
  HttpServer server;
  auto client = BlockingHttpClient::make_default();
  {
    // Warm up allocator arenas and the connection before measuring.
    auto warm = client->download_stream(HttpRequest::get(server.url("/status/200/1048576")));
    ASSERT_TRUE(warm.has_value());
    (void)drain(*warm->reader, 64 * 1024);
  }
  const auto baseline = resident_bytes();
  auto download = client->download_stream(HttpRequest::get(server.url(fmt::format("/status/200/{}", kSize))));
  ASSERT_TRUE(download.has_value());
  const auto drained = drain(*download->reader, 64 * 1024, baseline);
  EXPECT_FALSE(drained.error.has_value());
  EXPECT_EQ(drained.total, kSize);
  EXPECT_LT(drained.peak_growth, kAllowedGrowth);
  EXPECT_LT(resident_bytes() - std::min(baseline, resident_bytes()), kAllowedGrowth);

  const auto before_upload = resident_bytes();
  auto upload = client->upload_stream(HttpRequest::post(server.url("/count")), std::make_unique<GeneratedBody>(kSize, nullptr),
                                      kSize);
  ASSERT_TRUE(upload.has_value()) << upload.error().message();
  EXPECT_EQ(std::string(upload->body.begin(), upload->body.end()), std::to_string(kSize));
  EXPECT_LT(resident_bytes() - std::min(before_upload, resident_bytes()), kAllowedGrowth);
}

}  // namespace
}  // namespace ferrule::http_clients::http_client
