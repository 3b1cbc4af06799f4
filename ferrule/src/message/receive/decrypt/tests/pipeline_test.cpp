// The decryption with the client's own services behind it: a peer's first
// message goes through the real plaintext handling and dispatch into the
// commit batch, and its event is published only once the batch (and the
// Signal state that decrypted it) is durable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/receive/decrypt/tests/decrypt_fixture.h"

namespace ferrule::message::receive::decrypt::testing {
namespace {

Bytes pl_padded(const std::string& text) {
  ferrule::ferroschema::Message message;
  message.set_conversation(text);
  const auto encoded = ferrule::ferroschema::encode_message(message);
  Bytes out(encoded.begin(), encoded.end());
  out.insert(out.end(), 3, 3);
  return out;
}

std::vector<std::string> pl_texts(const EventRecorder& recorder) {
  std::vector<std::string> out;
  const std::lock_guard lock(recorder.mutex_);
  for (const auto& e : recorder.events) {
    if (const auto* m = std::get_if<ferrule::events::Message>(e.get())) {
      for (const auto& r : m->messages) out.push_back(r.info ? r.info->id : "");
    }
  }
  return out;
}

class PipelineTest : public DecryptFixture {};

TEST_F(PipelineTest, AMessageIsPublishedOnlyOnceItsBatchAndSessionAreDurable) {
  auto batch = ferrule::message::commit_batch::CommitBatch::install(client_);
  auto hooks = default_decrypt_hooks(client_);
  hooks->send_retry_receipt = hooks_->send_retry_receipt;
  hooks->send_transport_ack = hooks_->send_transport_ack;
  hooks_ = hooks;

  auto peer = peer_with_session("pl-first", 61);
  auto& d = *peer->device(0);
  auto message = direct(d.jid(), {sealed_by(d, pl_padded("hello"))}, "E1");
  message.info = info_of(d.jid(), d.jid().to_bare(), "E1");
  process(std::move(message));
  // Staged in the drain: nothing published, nothing durable yet.
  EXPECT_TRUE(pl_texts(*recorder_).empty());
  EXPECT_EQ(batch->pending_entries(), 1u);
  EXPECT_FALSE(run(sqlite_->has_session(std::string(protocol::with_jid(d.jid()).text()))).value());

  ASSERT_TRUE(run(batch->finish_drain(std::nullopt, std::nullopt, true)));
  settle();
  EXPECT_THAT(pl_texts(*recorder_), ::testing::ElementsAre("E1"));
  EXPECT_TRUE(run(sqlite_->has_session(std::string(protocol::with_jid(d.jid()).text()))).value());
  EXPECT_TRUE(recorder_->failures().empty());
}

}  // namespace
}  // namespace ferrule::message::receive::decrypt::testing
