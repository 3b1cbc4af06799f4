// Media downloads from the local test service's HTTP side with the
// project's HTTP client, run on a blocking pool as media transfer runs
// them: good media into memory and into a file, each integrity failure,
// a body longer than announced, the statuses that matter and a host that
// stalls.
#include <gtest/gtest.h>

#include <cstdio>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/src/download/media_crypto_error.h"
#include "ferrule/ferrobase/src/download/streaming_download.h"
#include "ferrule/ferrobase/src/download/tests/support/media_samples.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/http_clients/http-client/src/blocking_http_client.h"
#include "testkit/localservice/local_service.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::download {
namespace {

using http_clients::http_client::AgentSettings;
using http_clients::http_client::BlockingHttpClient;
using http_clients::http_client::BlockingOptions;
using http_clients::http_client::HttpAgent;
using samples::Bytes;
using samples::MediaKind;
using testkit::localservice::HttpDelivery;
using testkit::localservice::HttpResponse;
using testkit::localservice::LocalService;
using testkit::localservice::MediaFault;
using testkit::localservice::MediaInfo;
using namespace std::chrono_literals;

const auto kKey = samples::sample_media_key("e2e-download");

class E2eMediaDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { start(/*tls=*/false); }

  void start(bool tls) {
    service_.reset();
    auto started =
        LocalService::start(io_.get_executor(), {.tls = tls, .seed = "e2e-download", .clock = &clock_});
    ASSERT_TRUE(started) << started.error().message();
    service_ = std::move(*started);
    AgentSettings settings;
    settings.proxy = "";
    if (tls) settings.extra_trust_anchors_pem = service_->tls_ca_pem();
    http_ = std::make_shared<BlockingHttpClient>(HttpAgent(settings), BlockingOptions{});
  }

  /// Lets the service's connections wind down on the context before it goes.
  void TearDown() override {
    service_.reset();
    for (int round = 0; round < 1000; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
    pool_.join();
  }

  /// A job for `media` served at its path, into memory.
  StreamingDownloadJob job_for(const MediaInfo& media) {
    StreamingDownloadJob job;
    job.output = std::make_unique<MemoryMediaSink>();
    job.url = service_->web_origin() + media.path;
    job.mode = EncryptedDownload{
        samples::bytes_of(media.media.media_key), static_cast<std::uint8_t>(media.kind),
        samples::bytes_of(media.media.file_enc_sha256), samples::bytes_of(media.media.file_sha256)};
    job.file_length = media.media.file_length;
    job.http_client = http_;
    return job;
  }

  StreamingDownloadResult download(StreamingDownloadJob job) {
    return testkit::support::run_task(io_, run_download_on_pool(runtime_, std::move(job)));
  }

  static const Bytes& bytes_in(const StreamingDownloadResult& result) {
    return static_cast<const MemoryMediaSink&>(*result.output).bytes();
  }

  boost::asio::io_context io_;
  support::ManualClock clock_;
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<runtime::AsyncRuntime> runtime_ =
      std::make_shared<runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::unique_ptr<LocalService> service_;
  std::shared_ptr<BlockingHttpClient> http_;
};

TEST_F(E2eMediaDownloadTest, GoodMediaIsDecryptedIntoMemory) {
  const auto photo = samples::sample_plaintext(300'000);
  const auto media = service_->http().add_media("/m/photo", photo, MediaKind::Image, kKey);
  const auto result = download(job_for(media));
  ASSERT_TRUE(result.outcome) << result.outcome.error().error.chain_text();
  EXPECT_EQ(bytes_in(result), photo);
}

TEST_F(E2eMediaDownloadTest, GoodMediaOverTlsIsDecryptedIntoAFile) {
  start(/*tls=*/true);
  const auto video = samples::sample_plaintext(123'457, 4);
  const auto media = service_->http().add_media("/m/video", video, MediaKind::Video, kKey, MediaFault::None,
                                                200, HttpDelivery{.chunk = 5000});
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  auto job = job_for(media);
  job.output = std::make_unique<FileMediaSink>(file);
  const auto result = download(std::move(job));
  ASSERT_TRUE(result.outcome) << result.outcome.error().error.chain_text();
  Bytes read_back(200'000);
  read_back.resize(std::fread(read_back.data(), 1, read_back.size(), file));
  std::fclose(file);
  EXPECT_EQ(read_back, video);
}

TEST_F(E2eMediaDownloadTest, IntegrityFailuresAreRefusedAndLeaveNothing) {
  const auto file = samples::sample_plaintext(40'000, 7);
  auto& http = service_->http();
  using Kind = MediaCryptoError::Kind;
  struct Case {
    const char* name;
    MediaInfo media;
    const char* text;            // the failure's text, or
    std::optional<Kind> crypto;  // the media crypto error it carries
  };
  const auto padded = samples::seal_unpadded(
      [] {
        Bytes blocks = samples::sample_plaintext(64, 2);
        blocks[62] = 0x03;
        blocks[63] = 0x02;
        return blocks;
      }(),
      MediaKind::Document, kKey);
  http.set("/m/bad-padding", HttpResponse{.body = padded});
  MediaInfo bad_padding{"/m/bad-padding", MediaKind::Document, {}};
  bad_padding.media.media_key = kKey;
  bad_padding.media.file_length = 64;
  bad_padding.media.file_enc_sha256 = testkit::localservice::sha256(padded);
  bad_padding.media.file_sha256 = testkit::localservice::sha256(samples::sample_plaintext(64, 2));
  const Case cases[] = {
      {"bad mac", http.add_media("/m/bad-mac", file, MediaKind::Image, kKey, MediaFault::BadMac),
       "MAC mismatch", std::nullopt},
      {"bad encrypted hash",
       http.add_media("/m/bad-enc", file, MediaKind::Image, kKey, MediaFault::BadEncryptedHash), nullptr,
       Kind::EncryptedSha256Mismatch},
      {"bad plaintext hash",
       http.add_media("/m/bad-plain", file, MediaKind::Image, kKey, MediaFault::BadPlaintextHash), nullptr,
       Kind::PlaintextSha256Mismatch},
      {"bad padding", bad_padding, "Bad PKCS7 padding bytes", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = download(job_for(c.media));
    ASSERT_FALSE(result.outcome) << c.name;
    EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::Other) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(result.outcome.error().message(), c.text) << c.name;
    } else {
      const auto* crypto = result.outcome.error().error.find<MediaCryptoError>();
      ASSERT_NE(crypto, nullptr) << c.name << ": " << result.outcome.error().message();
      EXPECT_EQ(crypto->kind(), *c.crypto) << c.name;
    }
    EXPECT_TRUE(bytes_in(result).empty()) << c.name << ": unverified plaintext was left in the output";
  }
}

TEST_F(E2eMediaDownloadTest, BodyLongerThanAnnouncedIsRefused) {
  const auto file = samples::sample_plaintext(10'000);
  auto media = service_->http().add_media("/m/long", file, MediaKind::Image, kKey);
  Bytes longer = media.media.blob;
  longer.insert(longer.end(), 4096, 0x00);
  service_->http().set("/m/long", HttpResponse{.body = longer});
  const auto result = download(job_for(media));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::Other);
  EXPECT_NE(result.outcome.error().message().find(std::to_string(media.media.blob.size())), std::string::npos)
      << "the refusal names the bound: " << result.outcome.error().message();
  EXPECT_TRUE(bytes_in(result).empty());
}

TEST_F(E2eMediaDownloadTest, StatusesAreClassified) {
  const auto file = samples::sample_plaintext(500);
  auto& http = service_->http();
  const struct {
    const char* path;
    unsigned status;
    DownloadErrorKind kind;
    const char* text;
  } cases[] = {
      {"/m/gone", 410, DownloadErrorKind::NotFound, "Download media not found/expired with status: 410"},
      {"/m/refused", 401, DownloadErrorKind::Unauthorized, "Download failed with status: 401"},
      {"/m/forbidden", 403, DownloadErrorKind::Unauthorized, "Download failed with status: 403"},
      {"/m/broken", 500, DownloadErrorKind::Other, "Download failed with status: 500"},
  };
  for (const auto& c : cases) {
    const auto media = http.add_media(c.path, file, MediaKind::Image, kKey, MediaFault::None, c.status);
    const auto result = download(job_for(media));
    ASSERT_FALSE(result.outcome) << c.path;
    EXPECT_EQ(result.outcome.error().kind, c.kind) << c.path;
    EXPECT_EQ(result.outcome.error().message(), c.text) << c.path;
  }
  // Nothing served at the path: the service answers 404.
  auto missing = http.add_media("/m/missing", file, MediaKind::Image, kKey);
  http.remove("/m/missing");
  const auto result = download(job_for(missing));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::NotFound);
  EXPECT_EQ(result.outcome.error().message(), "Download media not found/expired with status: 404");
}

TEST_F(E2eMediaDownloadTest, StalledHostIsEndedByTheDeadline) {
  const auto file = samples::sample_plaintext(50'000);
  // The first 1,024 bytes go out, then the host waits an hour on a clock
  // that never moves.
  const auto media = service_->http().add_media("/m/stalled", file, MediaKind::Image, kKey, MediaFault::None,
                                                200, HttpDelivery{.chunk = 1024, .pause = 1h});
  auto job = job_for(media);
  job.time_limit = 300ms;
  const auto result = download(std::move(job));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, DownloadErrorKind::Other);
  EXPECT_NE(result.outcome.error().message().find("time limit"), std::string::npos)
      << result.outcome.error().message();
  EXPECT_TRUE(bytes_in(result).empty());
}

}  // namespace
}  // namespace ferrule::ferrobase::download
