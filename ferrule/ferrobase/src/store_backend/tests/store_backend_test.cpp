#include "ferrule/ferrobase/src/store_backend/store_backend.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store_backend {
namespace {

using testkit::support::run_task;

/// Records what reaches put_msg_secrets and answers with a set outcome.
class RecordingSecrets final : public MessageSecretStore {
 public:
  std::vector<MessageSecretEntry> received;
  std::optional<StoreError> fail_with;

  StoreTask<void> put_msg_secrets(std::vector<MessageSecretEntry> entries) override {
    received = std::move(entries);
    if (fail_with) co_return std::unexpected(*fail_with);
    co_return StoreResult<void>{};
  }
  StoreTask<std::optional<Bytes>> get_msg_secret(std::string, std::string, std::string) override {
    co_return std::optional<Bytes>{};
  }
  StoreTask<std::optional<MessageSecret>> get_msg_secrets(std::string, std::string, std::string) override {
    co_return std::optional<MessageSecret>{};
  }
  StoreTask<std::uint32_t> delete_expired_msg_secrets(std::int64_t) override { co_return 0u; }
};

TEST(MessageSecretStore, PutMsgSecretForwardsOneNeverExpiringEntry) {
  asio::io_context io;
  RecordingSecrets store;
  Key32 secret;
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);

  ASSERT_TRUE(run_task(io, store.put_msg_secret("chat@g", "sender@u", "MSG1", secret)));
  ASSERT_EQ(store.received.size(), 1u);
  const MessageSecretEntry& entry = store.received[0];
  EXPECT_EQ(entry.chat, "chat@g");
  EXPECT_EQ(entry.sender, "sender@u");
  EXPECT_EQ(entry.msg_id, "MSG1");
  EXPECT_EQ(entry.secret, secret);
  EXPECT_EQ(entry.message_ts, 0);
  EXPECT_EQ(entry.expires_at, 0);
}

TEST(MessageSecretStore, PutMsgSecretReturnsTheBatchOutcomeUnchanged) {
  asio::io_context io;
  RecordingSecrets store;
  store.fail_with = StoreError::retries_exhausted("put_msg_secrets");
  const auto result = run_task(io, store.put_msg_secret("c", "s", "m", Key32{}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "database operation 'put_msg_secrets' exhausted retries");
}

}  // namespace
}  // namespace ferrule::ferrobase::store_backend
