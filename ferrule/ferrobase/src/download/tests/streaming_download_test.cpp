// The streaming download job against an HTTP client under the test's
// control: statuses, the size bound and the deadline, errors of the body,
// the plaintext mode, the output handed back (emptied on failure) and the
// one result on the reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/src/download/streaming_download.h"
#include "ferrule/ferrobase/src/download/tests/support/media_samples.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/http_clients/http-client/src/http_client.h"
#include "testkit/localservice/digests.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::download {
namespace {

using http_clients::http_client::BodyReader;
using http_clients::http_client::HttpError;
using http_clients::http_client::HttpRequest;
using http_clients::http_client::HttpResponse;
using http_clients::http_client::PoolFootprint;
using http_clients::http_client::StreamingDownload;
using samples::Bytes;
using samples::MediaKind;
using namespace std::chrono_literals;

const auto kJobKey = samples::sample_media_key("streaming-job");

/// What the fake server answers, and what it saw.
struct FakeExchange {
  std::uint16_t status = 200;
  Bytes body;
  /// Bytes per read at most.
  std::size_t chunk = 4096;
  /// After the body, keep sending this byte for ever (a body that never ends).
  std::optional<std::uint8_t> endless;
  /// The read after this many bytes fails.
  std::optional<std::size_t> fail_after;
  /// Fails the request itself.
  std::optional<std::string> start_error;
  /// Advanced by this much on every read.
  support::ManualClock* clock = nullptr;
  support::Clock::Duration per_read{};
  /// Advanced by this much before the response arrives.
  support::Clock::Duration before_response{};

  std::vector<HttpRequest> requests;
  std::size_t delivered = 0;
  bool reader_open = false;
};

class FakeReader final : public BodyReader {
 public:
  explicit FakeReader(FakeExchange& exchange) : exchange_(exchange) { exchange_.reader_open = true; }
  ~FakeReader() override { exchange_.reader_open = false; }
  std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer) override {
    auto& x = exchange_;
    if (x.clock != nullptr) x.clock->advance(x.per_read);
    if (x.fail_after && x.delivered >= *x.fail_after)
      return std::unexpected(HttpError{"connection reset by peer"});
    std::size_t count = std::min(buffer.size(), x.chunk);
    if (x.delivered < x.body.size()) {
      count = std::min(count, x.body.size() - x.delivered);
      std::copy_n(x.body.begin() + static_cast<std::ptrdiff_t>(x.delivered), count, buffer.begin());
    } else if (x.endless) {
      std::fill_n(buffer.begin(), count, *x.endless);
    } else {
      count = 0;
    }
    x.delivered += count;
    return count;
  }

 private:
  FakeExchange& exchange_;
};

class FakeHttpClient final : public http_clients::http_client::HttpClient {
 public:
  explicit FakeHttpClient(FakeExchange& exchange) : exchange_(exchange) {}
  support::Task<std::expected<HttpResponse, HttpError>> execute(HttpRequest) override {
    co_return std::unexpected(HttpError{"not used"});
  }
  bool supports_streaming_download() const override { return true; }
  std::expected<StreamingDownload, HttpError> download_stream(HttpRequest request) override {
    exchange_.requests.push_back(request);
    if (exchange_.clock != nullptr) exchange_.clock->advance(exchange_.before_response);
    if (exchange_.start_error) return std::unexpected(HttpError{*exchange_.start_error});
    return StreamingDownload{std::make_unique<FakeReader>(exchange_), exchange_.status};
  }
  bool supports_streaming_upload() const override { return false; }
  std::expected<HttpResponse, HttpError> upload_stream(HttpRequest, std::unique_ptr<BodyReader>,
                                                       std::uint64_t) override {
    return std::unexpected(HttpError{"not used"});
  }
  std::optional<PoolFootprint> pool_footprint() const override { return std::nullopt; }

 private:
  FakeExchange& exchange_;
};

class StreamingDownloadTest : public ::testing::Test {
 protected:
  /// Runs `job` on this thread and takes its one result off the reply.
  StreamingDownloadResult run(StreamingDownloadJob job) {
    auto [sender, receiver] = runtime::make_one_shot<StreamingDownloadResult>(io_.get_executor());
    job.reply = std::move(sender);
    if (!job.http_client) job.http_client = std::make_shared<FakeHttpClient>(exchange_);
    run_streaming_download(std::move(job));
    auto result = receiver.take();
    EXPECT_TRUE(result.has_value()) << "the job sent no result";
    EXPECT_FALSE(receiver.take().has_value());
    EXPECT_FALSE(exchange_.reader_open) << "the body reader outlived the job";
    return std::move(*result);
  }

  /// A job for an encrypted image of `plaintext_length` bytes served by the fake.
  StreamingDownloadJob encrypted_job(const samples::EncryptedMedia& media,
                                     std::optional<std::uint64_t> length) {
    StreamingDownloadJob job;
    job.output = std::make_unique<MemoryMediaSink>(Bytes{1, 2, 3});
    job.url = "https://media.test/m/photo?x=1";
    job.mode =
        EncryptedDownload{samples::bytes_of(media.media_key), 0, samples::bytes_of(media.file_enc_sha256),
                          samples::bytes_of(media.file_sha256)};
    job.file_length = length;
    return job;
  }

  static const Bytes& bytes_in(const StreamingDownloadResult& result) {
    return static_cast<const MemoryMediaSink&>(*result.output).bytes();
  }

  boost::asio::io_context io_;
  FakeExchange exchange_;
};

TEST_F(StreamingDownloadTest, EncryptedBodyIsDecryptedIntoTheLentBuffer) {
  const auto plaintext = samples::sample_plaintext(50'000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  exchange_.body = media.blob;
  exchange_.chunk = 1000;
  auto job = encrypted_job(media, plaintext.size());
  Bytes lent;
  lent.reserve(plaintext.size() + 100);
  lent = {9, 9, 9};
  const auto* storage = lent.data();
  job.output = std::make_unique<MemoryMediaSink>(std::move(lent));
  const auto result = run(std::move(job));
  ASSERT_TRUE(result.outcome) << result.outcome.error().message();
  EXPECT_EQ(bytes_in(result), plaintext);
  EXPECT_EQ(bytes_in(result).data(), storage) << "the lent capacity is reused, not reallocated";
  // A plain GET without headers, bounded by the announced length.
  ASSERT_EQ(exchange_.requests.size(), 1U);
  const auto& request = exchange_.requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "https://media.test/m/photo?x=1");
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.body.has_value());
  EXPECT_EQ(request.max_body_bytes, media.blob.size());
  EXPECT_EQ(request.time_limit, default_download_time(media.blob.size()));
}

TEST_F(StreamingDownloadTest, FailedStatusesAreClassifiedAndTheBodyIsNotRead) {
  const struct {
    std::uint16_t status;
    DownloadErrorKind kind;
    const char* text;
  } cases[] = {
      {401, DownloadErrorKind::Unauthorized, "Download failed with status: 401"},
      {403, DownloadErrorKind::Unauthorized, "Download failed with status: 403"},
      {404, DownloadErrorKind::NotFound, "Download media not found/expired with status: 404"},
      {410, DownloadErrorKind::NotFound, "Download media not found/expired with status: 410"},
      {302, DownloadErrorKind::Other, "Download failed with status: 302"},
      {500, DownloadErrorKind::Other, "Download failed with status: 500"},
  };
  const auto media = samples::sample_media(samples::sample_plaintext(100), MediaKind::Image, kJobKey);
  for (const auto& c : cases) {
    exchange_ = FakeExchange{};
    exchange_.status = c.status;
    exchange_.body = Bytes(300, 0xEE);
    const auto result = run(encrypted_job(media, 100));
    ASSERT_FALSE(result.outcome) << c.status;
    EXPECT_EQ(result.outcome.error().kind, c.kind) << c.status;
    EXPECT_EQ(result.outcome.error().message(), c.text);
    EXPECT_EQ(exchange_.delivered, 0U) << c.status;
    EXPECT_TRUE(bytes_in(result).empty()) << "the lent contents are dropped";
  }
}

TEST_F(StreamingDownloadTest, BodyLongerThanAnnouncedIsRefusedWithoutReadingOn) {
  const auto plaintext = samples::sample_plaintext(1000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  exchange_.body = media.blob;  // 1018 bytes
  exchange_.endless = 0x00;     // ... and then it never ends
  exchange_.chunk = 8192;
  const auto result = run(encrypted_job(media, plaintext.size()));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::Other);
  EXPECT_EQ(result.outcome.error().message(), "Media body is longer than announced: more than 1018 bytes");
  EXPECT_EQ(exchange_.delivered, media.blob.size() + 1) << "one byte past the bound, no more";
  EXPECT_TRUE(bytes_in(result).empty()) << "no unverified plaintext is left in the output";
}

TEST_F(StreamingDownloadTest, WithoutAnnouncedLengthTheLargestFileBounds) {
  const auto media = samples::sample_media(samples::sample_plaintext(64), MediaKind::Image, kJobKey);
  exchange_.body = media.blob;
  const auto result = run(encrypted_job(media, std::nullopt));
  ASSERT_TRUE(result.outcome) << result.outcome.error().message();
  ASSERT_EQ(exchange_.requests.size(), 1U);
  EXPECT_EQ(exchange_.requests[0].max_body_bytes, kMaxMediaFileLength + 16 + 10);
  EXPECT_EQ(exchange_.requests[0].time_limit, kLongestDownloadTime);
}

TEST_F(StreamingDownloadTest, AnnouncedLengthAboveTheLargestFileIsRefusedBeforeAnyRequest) {
  const auto media = samples::sample_media(samples::sample_plaintext(64), MediaKind::Image, kJobKey);
  const auto result = run(encrypted_job(media, kMaxMediaFileLength + 1));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::Other);
  EXPECT_TRUE(exchange_.requests.empty());
}

TEST_F(StreamingDownloadTest, DeadlineEndsASlowBody) {
  support::ManualClock clock;
  const auto plaintext = samples::sample_plaintext(100'000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  exchange_.body = media.blob;
  exchange_.chunk = 1000;
  exchange_.clock = &clock;
  exchange_.per_read = 1s;
  auto job = encrypted_job(media, plaintext.size());
  job.clock = &clock;
  job.time_limit = 5s;
  const auto result = run(std::move(job));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::Other);
  EXPECT_EQ(result.outcome.error().message(), "Media download took longer than its time limit of 5000 ms");
  EXPECT_EQ(exchange_.delivered, 6000U) << "the read that returned after the deadline is the last";
  EXPECT_EQ(exchange_.requests.at(0).time_limit, 5s) << "the HTTP client's own limit ends a stalled read";
  EXPECT_TRUE(bytes_in(result).empty());
}

TEST_F(StreamingDownloadTest, DeadlineCountsFromTheRequestNotFromTheFirstByte) {
  support::ManualClock clock;
  const auto plaintext = samples::sample_plaintext(100'000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  exchange_.body = media.blob;
  exchange_.chunk = 1000;
  exchange_.clock = &clock;
  exchange_.before_response = 4500ms;
  exchange_.per_read = 1s;
  auto job = encrypted_job(media, plaintext.size());
  job.clock = &clock;
  job.time_limit = 5s;
  const auto result = run(std::move(job));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().message(), "Media download took longer than its time limit of 5000 ms");
  EXPECT_EQ(exchange_.delivered, 1000U);
}

TEST_F(StreamingDownloadTest, TransportAndReadErrorsAreOther) {
  const auto plaintext = samples::sample_plaintext(30'000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  exchange_.start_error = "could not resolve host";
  auto started = run(encrypted_job(media, plaintext.size()));
  ASSERT_FALSE(started.outcome);
  EXPECT_EQ(started.outcome.error().kind, DownloadErrorKind::Other);
  EXPECT_EQ(started.outcome.error().message(), "could not resolve host");

  exchange_ = FakeExchange{};
  exchange_.body = media.blob;
  exchange_.fail_after = 20'000;
  const auto cut = run(encrypted_job(media, plaintext.size()));
  ASSERT_FALSE(cut.outcome);
  EXPECT_EQ(cut.outcome.error().kind, DownloadErrorKind::Other);
  EXPECT_EQ(cut.outcome.error().message(), "connection reset by peer");
  EXPECT_TRUE(bytes_in(cut).empty()) << "the plaintext decrypted before the error is dropped";
}

TEST_F(StreamingDownloadTest, EncryptedFailuresOfTheBodyAreOther) {
  const auto plaintext = samples::sample_plaintext(20'000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  auto bad_mac = media.blob;
  bad_mac.back() ^= 1;
  const struct {
    const char* name;
    std::uint16_t status;
    Bytes body;
    const char* text;
  } cases[] = {
      {"bad mac", 200, bad_mac, "MAC mismatch"},
      {"empty 204", 204, {}, "Invalid final media size"},
      {"truncated", 200, Bytes(media.blob.begin(), media.blob.end() - 3), "Invalid final media size"},
  };
  for (const auto& c : cases) {
    exchange_ = FakeExchange{};
    exchange_.status = c.status;
    exchange_.body = c.body;
    const auto result = run(encrypted_job(media, plaintext.size()));
    ASSERT_FALSE(result.outcome) << c.name;
    EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::Other) << c.name;
    EXPECT_EQ(result.outcome.error().message(), c.text) << c.name;
    EXPECT_TRUE(bytes_in(result).empty()) << c.name;
  }
}

TEST_F(StreamingDownloadTest, PlaintextBodyIsCheckedAgainstItsDigest) {
  const auto file = samples::sample_plaintext(12'345);
  const auto digest = samples::bytes_of(testkit::localservice::sha256(file));
  const auto empty_digest = samples::bytes_of(testkit::localservice::sha256({}));
  Bytes wrong = digest;
  wrong[5] ^= 1;
  const struct {
    const char* name;
    std::uint16_t status;
    Bytes body;
    Bytes sha;
    bool ok;
  } cases[] = {
      {"good", 200, file, digest, true},
      {"wrong digest", 200, file, wrong, false},
      {"31-byte digest", 200, file, Bytes(digest.begin(), digest.end() - 1), false},
      {"empty 204 with the empty digest", 204, {}, empty_digest, true},
      {"empty 204 with another digest", 204, {}, digest, false},
  };
  for (const auto& c : cases) {
    exchange_ = FakeExchange{};
    exchange_.status = c.status;
    exchange_.body = c.body;
    StreamingDownloadJob job;
    job.output = std::make_unique<MemoryMediaSink>();
    job.url = "https://media.test/f";
    job.mode = PlaintextDownload{c.sha};
    job.file_length = file.size();
    const auto result = run(std::move(job));
    if (c.ok) {
      ASSERT_TRUE(result.outcome) << c.name << ": " << result.outcome.error().message();
      EXPECT_EQ(bytes_in(result), c.body) << c.name;
      continue;
    }
    ASSERT_FALSE(result.outcome) << c.name;
    EXPECT_EQ(result.outcome.error().message(), "SHA-256 mismatch for plaintext media") << c.name;
    EXPECT_EQ(exchange_.requests.at(0).max_body_bytes, file.size());
  }
}

TEST_F(StreamingDownloadTest, FileOutputHoldsThePlaintextOrNothing) {
  const auto plaintext = samples::sample_plaintext(40'000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  auto bad_mac = media.blob;
  bad_mac.back() ^= 1;
  for (const bool good : {true, false}) {
    exchange_ = FakeExchange{};
    exchange_.body = good ? media.blob : bad_mac;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("stale contents", file);
    auto job = encrypted_job(media, plaintext.size());
    job.output = std::make_unique<FileMediaSink>(file);
    const auto result = run(std::move(job));
    EXPECT_EQ(result.outcome.has_value(), good);
    Bytes read_back(60'000);
    const auto size = std::fread(read_back.data(), 1, read_back.size(), file);
    read_back.resize(size);
    if (good) {
      EXPECT_EQ(read_back, plaintext) << "written, flushed and rewound";
    } else {
      std::fseek(file, 0, SEEK_END);
      EXPECT_EQ(std::ftell(file), 0L) << "a failed download leaves an empty file";
    }
    std::fclose(file);
  }
}

TEST(DownloadLimits, BodyLimitAndDefaultTime) {
  const DownloadMode encrypted = EncryptedDownload{};
  const DownloadMode plaintext = PlaintextDownload{};
  const struct {
    std::uint64_t length;
    std::uint64_t encrypted;
  } cases[] = {{0, 26}, {1, 26}, {15, 26}, {16, 42}, {17, 42}, {5000, 5018}};
  for (const auto& c : cases) {
    EXPECT_EQ(body_limit_for(encrypted, c.length).value(), c.encrypted) << c.length;
    EXPECT_EQ(body_limit_for(plaintext, c.length).value(), c.length) << c.length;
  }
  EXPECT_EQ(body_limit_for(plaintext, std::nullopt).value(), kMaxMediaFileLength);
  EXPECT_FALSE(body_limit_for(plaintext, kMaxMediaFileLength + 1));
  EXPECT_EQ(default_download_time(0), kDownloadBaseTime);
  EXPECT_EQ(default_download_time(10 * kSlowestDownloadRate), kDownloadBaseTime + 10s);
  EXPECT_EQ(default_download_time(kMaxMediaFileLength), kLongestDownloadTime);
}

/// A runtime whose blocking pool drops every job unrun.
class DroppingRuntime final : public runtime::AsyncRuntime {
 public:
  explicit DroppingRuntime(boost::asio::io_context& io) : io_(io) {}
  asio::any_io_executor executor() const override { return io_.get_executor(); }
  void spawn(support::Task<void>, std::string_view) override {}
  support::Task<support::WaitOutcome> sleep(runtime::Duration) override {
    co_return support::WaitOutcome::Reached;
  }
  void submit_blocking(runtime::BlockingJob job) override { job = nullptr; }

 private:
  boost::asio::io_context& io_;
};

TEST_F(StreamingDownloadTest, RunsOnThePoolAndHandsTheResultBack) {
  boost::asio::thread_pool pool(1);
  support::ManualClock clock;
  auto on_pool = std::make_shared<runtime::AsioRuntime>(io_.get_executor(), clock, pool.get_executor());
  const auto plaintext = samples::sample_plaintext(3000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kJobKey);
  exchange_.body = media.blob;
  auto job = encrypted_job(media, plaintext.size());
  job.http_client = std::make_shared<FakeHttpClient>(exchange_);
  const auto result = testkit::support::run_task(io_, run_download_on_pool(on_pool, std::move(job)));
  ASSERT_TRUE(result.outcome) << result.outcome.error().message();
  EXPECT_EQ(bytes_in(result), plaintext);
  pool.join();

  auto dropped = testkit::support::run_task(
      io_,
      run_download_on_pool(std::make_shared<DroppingRuntime>(io_), encrypted_job(media, plaintext.size())));
  ASSERT_FALSE(dropped.outcome);
  EXPECT_EQ(dropped.outcome.error().message(), "media download job ended without a result");
}

}  // namespace
}  // namespace ferrule::ferrobase::download
