#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "ferrule/ferrobase/src/download/media_keys.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/iq_ops/media_verify_job.h"
#include "ferrule/src/client/iq_ops/one_shot_job.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::iq_ops {
namespace {

using ferrule::ferrobase::support::Task;
using ferrule::ferrobase::support::WaitOutcome;
using testkit::support::run_task;

// A runtime whose blocking pool keeps the jobs until the test runs or drops them.
class OsRuntime final : public ferrule::ferrobase::runtime::AsyncRuntime {
 public:
  explicit OsRuntime(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  [[nodiscard]] boost::asio::any_io_executor executor() const override { return executor_; }
  void spawn(Task<void> task, std::string_view name) override {
    boost::asio::co_spawn(executor_, std::move(task), ferrule::ferrobase::support::log_stray_exception{name});
  }
  [[nodiscard]] Task<WaitOutcome> sleep(ferrule::ferrobase::runtime::Duration) override { co_return WaitOutcome::Reached; }
  void submit_blocking(ferrule::ferrobase::runtime::BlockingJob job) override {
    if (run_at_once) {
      job();
      return;
    }
    held.push_back(std::move(job));
  }
  bool run_at_once = true;
  std::deque<ferrule::ferrobase::runtime::BlockingJob> held;

 private:
  boost::asio::any_io_executor executor_;
};

MediaBytes os_sha256(const MediaBytes& data) {
  const auto digest = ferrule::ferrobase::download::media_sha256(data);
  return MediaBytes(digest.begin(), digest.end());
}

// Encrypts `plain` the way a media host stores it: AES-256-CBC under the
// expanded key, then the first 10 bytes of HMAC-SHA256(mac key, iv || ciphertext).
MediaBytes os_encrypt(const MediaBytes& plain, const MediaBytes& media_key, std::uint8_t media_type) {
  const auto keys = ferrule::ferrobase::download::expand_media_key(media_key, media_type);
  EXPECT_TRUE(keys);
  const auto iv = keys->iv();
  const auto cipher_key = keys->cipher_key();
  const auto mac_key = keys->mac_key();
  MediaBytes out(plain.size() + 16);
  int len = 0;
  int total = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, cipher_key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
  total = len;
  EVP_EncryptFinal_ex(ctx, out.data() + total, &len);
  total += len;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(total));
  MediaBytes mac_input(iv.begin(), iv.end());
  mac_input.insert(mac_input.end(), out.begin(), out.end());
  unsigned char mac[32];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.size()), mac_input.data(), mac_input.size(), mac,
       &mac_len);
  out.insert(out.end(), mac, mac + 10);
  return out;
}

TEST(MediaVerifyJob, ChecksPlainMediaAgainstItsDigest) {
  boost::asio::io_context io;
  auto runtime = std::make_shared<OsRuntime>(io.get_executor());
  const MediaBytes photo = {1, 2, 3, 4, 5};
  const auto good = run_task(io, verify_media(runtime, photo, NoMediaKey{os_sha256(photo)}, std::nullopt, std::nullopt));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, photo);
  const auto bad = run_task(io, verify_media(runtime, photo, NoMediaKey{MediaBytes(32, 0)}, std::nullopt, std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), testing::StartsWith("SHA-256 mismatch for plaintext media"));
}

TEST(MediaVerifyJob, DecryptsKeyedMediaAndPassesItsErrorsOnUnchanged) {
  boost::asio::io_context io;
  auto runtime = std::make_shared<OsRuntime>(io.get_executor());
  const MediaBytes plain(100, 0x5a);
  const MediaBytes media_key(32, 7);
  const MediaBytes blob = os_encrypt(plain, media_key, 1);
  const auto decrypted = run_task(
      io, verify_media(runtime, blob, WithMediaKey{media_key, 1}, os_sha256(blob), os_sha256(plain)));
  ASSERT_TRUE(decrypted) << decrypted.error().chain_text();
  EXPECT_EQ(*decrypted, plain);

  MediaBytes tampered = blob;
  tampered[3] ^= 1;
  const auto refused = run_task(io, verify_media(runtime, tampered, WithMediaKey{media_key, 1}, std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  const auto* crypto = refused.error().as<ferrule::ferrobase::download::MediaCryptoError>();
  ASSERT_NE(crypto, nullptr);
  EXPECT_EQ(crypto->kind(), ferrule::ferrobase::download::MediaCryptoError::Kind::InvalidMac);
}

using OsVerified = std::optional<std::expected<MediaBytes, ferrule::ferrobase::support::GeneralError>>;

Task<void> os_verify_into(std::shared_ptr<OsRuntime> runtime, OsVerified* out) {
  auto verifying = verify_media(std::move(runtime), MediaBytes{1}, NoMediaKey{}, std::nullopt, std::nullopt);
  *out = co_await std::move(verifying);
}

Task<void> os_wait_one_shot(std::shared_ptr<OsRuntime> runtime, std::function<int()> job) {
  auto waiting = run_one_shot(std::move(runtime), std::move(job));
  (void)co_await std::move(waiting);
}

TEST(OneShotJob, AJobDroppedUnrunFailsTheWaitWithTheJobFailureText) {
  boost::asio::io_context io;
  auto runtime = std::make_shared<OsRuntime>(io.get_executor());
  runtime->run_at_once = false;
  OsVerified result;
  boost::asio::co_spawn(io, os_verify_into(runtime, &result), ferrule::ferrobase::support::log_stray_exception{"verify"});
  io.poll();
  ASSERT_EQ(runtime->held.size(), 1u);
  runtime->held.clear();  // the pool shuts down without running it
  io.run();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "blocking task failed to complete (closure panic or runtime shutdown)");
}

TEST(OneShotJob, WhenTheWaiterIsGoneTheJobStillRunsAndItsResultIsDropped) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto inputs = std::make_shared<int>(1);
  std::shared_ptr<OsRuntime> runtime;
  {
    boost::asio::io_context io;
    runtime = std::make_shared<OsRuntime>(io.get_executor());
    runtime->run_at_once = false;
    auto job = [ran, inputs] {
      ran->fetch_add(1);
      return 42;
    };
    boost::asio::co_spawn(io, os_wait_one_shot(runtime, job), ferrule::ferrobase::support::log_stray_exception{"one shot"});
    io.poll();
    ASSERT_EQ(runtime->held.size(), 1u);
  }  // the waiting task is destroyed with its context
  runtime->held.front()();
  EXPECT_EQ(ran->load(), 1);
  runtime->held.clear();
  EXPECT_EQ(inputs.use_count(), 1) << "the job released its inputs";
}

}  // namespace
}  // namespace ferrule::client::iq_ops
