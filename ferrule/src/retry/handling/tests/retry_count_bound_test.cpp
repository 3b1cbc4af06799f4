// retry_count_bound_test.cpp - the attempts counted for a message this
// client could not decrypt: retry receipts go out for attempts 1 to 5 and
// a sixth failure gets none; a counter that keeps nothing makes every
// failure the first attempt; a seeded count is only ever raised.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/message/receive/decrypt/undecryptable.h"
#include "ferrule/src/retry/handling/retry_request.h"

namespace ferrule::retry::handling {
namespace {

namespace decrypt = ferrule::message::receive::decrypt;
using ferrule::retry::RetryReason;

class RetryCountBoundTest : public ferrule::client::test::ClientFixture {
 protected:
  void use_caches(ferrule::cache::ClientCacheConfig config) {
    ASSERT_TRUE(client_->install_caches(
        std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches(config))));
  }
  std::vector<std::optional<std::uint8_t>> count_failures(const std::string& key, int failures) {
    std::vector<std::optional<std::uint8_t>> out;
    for (int i = 0; i < failures; ++i) out.push_back(wait(decrypt::next_retry_count(client_, key, RetryReason::BadMac)));
    return out;
  }
};

TEST_F(RetryCountBoundTest, ReceiptsAreCountedOneToFiveThenNoMore) {
  use_caches({});
  const std::vector<std::optional<std::uint8_t>> expected = {1, 2, 3, 4, 5, std::nullopt, std::nullopt};
  EXPECT_EQ(count_failures("chat:3EB0A:sender", 7), expected);
  EXPECT_EQ(count_failures("chat:3EB0B:sender", 1), (std::vector<std::optional<std::uint8_t>>{1}))
      << "each message has its own count";
  EXPECT_EQ(decrypt::kMaxRetryAttempts, kRetryAttemptLimit);
}

TEST_F(RetryCountBoundTest, ACounterThatKeepsNothingMakesEveryFailureTheFirst) {
  ferrule::cache::ClientCacheConfig config;
  config.retry_count_limit = ferrule::cache::CacheLimit{0, ferrule::cache::CacheDuration{3'600, 0}};
  use_caches(config);
  const std::vector<std::optional<std::uint8_t>> expected = {1, 1, 1};
  EXPECT_EQ(count_failures("chat:3EB0C:sender", 3), expected);
}

TEST_F(RetryCountBoundTest, ASeededCountIsRaisedNeverLowered) {
  use_caches({});
  wait(decrypt::seed_retry_count(client_, "chat:3EB0D:sender", 3));
  wait(decrypt::seed_retry_count(client_, "chat:3EB0D:sender", 2));
  const std::vector<std::optional<std::uint8_t>> expected = {4, 5, std::nullopt};
  EXPECT_EQ(count_failures("chat:3EB0D:sender", 3), expected);
}

}  // namespace
}  // namespace ferrule::retry::handling
