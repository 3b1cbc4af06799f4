// Tests of the secrets written with an inbound batch: the batch's own
// secrets and the buffered ones in one store call, a failure that fails the
// batch and keeps the buffer, and the hook over the commit's batch type.
#include <gmock/gmock.h>

#include <memory>
#include <vector>

#include "ferrule/src/message/inbound_entry.h"
#include "ferrule/src/message/msg_secret/batch_secrets.h"
#include "ferrule/src/message/msg_secret/tests/secret_fixture.h"

namespace ferrule::message::msg_secret {
namespace {

using testing::jid;
using testing::secret_text;

std::shared_ptr<ferroschema::Message> batch_message(std::uint8_t seed) {
  auto message = std::make_shared<ferroschema::Message>();
  message->set_conversation("text");
  message->mutable_message_context_info()->set_message_secret(secret_text(seed));
  return message;
}

class BatchSecretsTest : public testing::SecretFixture {};

TEST_F(BatchSecretsTest, WritesTheBatchAndTheBufferInOneCall) {
  // A buffered secret (an edit's re-recorded secret, say) waits at the gate of a failing writer.
  store_->fail_next_writes = 1;
  run_void(buffer_->push(make_secret_entry(jid("1203630001@g.zaravuzu.net"), jid("15550000003@u.zaravuzu.net"),
                                           "PARENT", std::span<const std::uint8_t>(testing::secret_of(5)), {})));
  settle();
  ASSERT_EQ(buffer_->size(), 1U);
  const std::size_t writes_before = store_->write_sizes.size();

  const auto m1 = batch_message(1);
  const auto m2 = batch_message(2);
  ferroschema::Message plain;
  plain.set_conversation("no secret");
  const std::vector<BatchMessageView> views = {
      {m1.get(), {jid("15550000002@u.zaravuzu.net"), jid("15550000002@u.zaravuzu.net"), {}, false, {}, "A1", 1000}},
      {m2.get(), {jid("1203630001@g.zaravuzu.net"), jid("15550000003:2@u.zaravuzu.net"), {}, false, {}, "A2", 1000}},
      {&plain, {jid("15550000002@u.zaravuzu.net"), jid("15550000002@u.zaravuzu.net"), {}, false, {}, "A3", 1000}},
  };
  const auto env = std::make_shared<const SecretEnv>(env_);
  const auto written = run(persist_batch_secrets(env, views));
  ASSERT_TRUE(written.has_value()) << written.error();
  ASSERT_EQ(store_->write_sizes.size(), writes_before + 1);
  EXPECT_EQ(store_->write_sizes.back(), 3U);
  EXPECT_TRUE(store_->has("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net", "A1"));
  EXPECT_TRUE(store_->has("1203630001@g.zaravuzu.net", "15550000003@u.zaravuzu.net", "A2"));
  EXPECT_TRUE(store_->has("1203630001@g.zaravuzu.net", "15550000003@u.zaravuzu.net", "PARENT"));
  EXPECT_EQ(buffer_->size(), 0U);
}

TEST_F(BatchSecretsTest, AFailedWriteFailsTheBatchAndLosesNothing) {
  store_->fail_next_writes = 2;  // the writer's attempt and the batch's
  run_void(buffer_->push(make_secret_entry(jid("15550000002@u.zaravuzu.net"), jid("15550000002@u.zaravuzu.net"),
                                           "EARLIER", std::span<const std::uint8_t>(testing::secret_of(6)), {})));
  settle();
  ASSERT_EQ(store_->write_sizes.size(), 1U);
  const auto m1 = batch_message(1);
  const std::vector<BatchMessageView> views = {
      {m1.get(), {jid("15550000002@u.zaravuzu.net"), jid("15550000002@u.zaravuzu.net"), {}, false, {}, "B1", 1000}}};
  const auto env = std::make_shared<const SecretEnv>(env_);
  const auto written = run(persist_batch_secrets(env, views));
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), ::testing::HasSubstr("failed to persist messageSecrets: "));
  EXPECT_EQ(store_->write_sizes.back(), 2U);
  EXPECT_FALSE(store_->has("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net", "B1"));
  // The buffered secret stays and the writer's retry stores it.
  EXPECT_TRUE(buffer_->lookup("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net", "EARLIER").has_value());
  advance(std::chrono::seconds(1));
  EXPECT_TRUE(store_->has("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net", "EARLIER"));
  EXPECT_EQ(buffer_->size(), 0U);
}

TEST_F(BatchSecretsTest, HookOverTheCommitBatch) {
  std::vector<ferrule::message::InboundEntry> entries;
  for (int i = 0; i < 3; ++i) {
    ferrule::message::InboundEntry entry;
    entry.message = batch_message(static_cast<std::uint8_t>(10 + i));
    auto info = std::make_shared<ferrule::message::MessageInfo>();
    info->source.chat = jid("15550000004@u.zaravuzu.net");
    info->source.sender = jid("15550000004:1@u.zaravuzu.net");
    info->id = "C" + std::to_string(i);
    info->timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    entry.info = std::move(info);
    entries.push_back(std::move(entry));
  }
  entries.push_back(ferrule::message::InboundEntry{});  // no message: skipped
  const auto hook = make_persist_batch_secrets(std::make_shared<const SecretEnv>(env_));
  const auto batch = ferrule::message::InboundBatch::of(std::move(entries));
  const auto written = run(hook(batch));
  ASSERT_TRUE(written.has_value()) << written.error();
  for (int i = 0; i < 3; ++i) {
    const auto& row = store_->rows.at({"15550000004@u.zaravuzu.net", "15550000004@u.zaravuzu.net", "C" + std::to_string(i)});
    EXPECT_EQ(row.message_ts, 1'700'000'000);
    EXPECT_EQ(row.expires_at, 1'700'000'000 + 2'592'000);
  }

  // Without a buffer the store is written directly; without either, a batch with secrets fails.
  SecretEnv bare = env_;
  bare.buffer.reset();
  const auto direct = run(make_persist_batch_secrets(std::make_shared<const SecretEnv>(bare))(batch));
  EXPECT_TRUE(direct.has_value());
  bare.store.reset();
  const auto nowhere = run(make_persist_batch_secrets(std::make_shared<const SecretEnv>(bare))(batch));
  EXPECT_FALSE(nowhere.has_value());
}

}  // namespace
}  // namespace ferrule::message::msg_secret
