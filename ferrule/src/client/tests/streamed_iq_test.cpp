// Tests of the streamed <iq type="result"> path of frame decoding: while a
// streaming waiter exists and nothing needs every stanza whole, a result
// for that waiter reaches it as the frame's decoder standing after the
// <iq> header; everything else is decoded whole, compressed or not.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/client/tests/message_loop_fixture.h"

namespace ferrule::client::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ferrule::ferrobase::binary::NodeStream;

/// What a streaming waiter was handed.
struct StreamedSeen {
  int calls = 0;
  std::optional<bool> complete;
  /// The children read from the stream, or those of the whole node.
  std::vector<Node> children;
  NodePtr whole;
};

/// A streaming waiter's callback that reads what it gets into `seen`.
StreamedIqCallback streamed_reader(std::shared_ptr<StreamedSeen> seen) {
  return [seen](StreamedIqPayload payload, bool complete) {
    ++seen->calls;
    seen->complete = complete;
    if (auto* whole = std::get_if<NodePtr>(&payload)) {
      seen->whole = *whole;
      if (const auto* list = (*whole)->children()) seen->children = *list;
      return;
    }
    auto& stream = std::get<NodeStream>(payload);
    for (;;) {
      auto child = stream.next_subtree();
      ASSERT_TRUE(child.has_value()) << child.error().message();
      if (!*child) break;
      seen->children.push_back((*child)->to_owned());
    }
    EXPECT_TRUE(stream.finish().has_value()) << "the rest of the frame is exactly the answer";
  };
}

class StreamedIqTest : public MessageLoopFixture, public ::testing::WithParamInterface<bool> {
 protected:
  /// Seals `plaintext` as the next received frame's payload (no prefix).
  SharedBytes sealed_payload(const noise::Bytes& plaintext) {
    auto sealed_bytes = cipher_->seal_copy(noise::make_nonce(next_counter_++), {}, plaintext);
    EXPECT_TRUE(sealed_bytes.has_value());
    return SharedBytes(std::move(*sealed_bytes));
  }

  /// `node` as a frame payload: zlib-compressed (flags 0x02) or plain.
  static noise::Bytes payload_of(const Node& node, bool compressed) {
    auto plain = marshal(node);
    if (!compressed) return plain;
    noise::Bytes body(plain.begin() + 1, plain.end());
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    noise::Bytes packed(size);
    EXPECT_EQ(compress(packed.data(), &size, body.data(), static_cast<uLong>(body.size())), Z_OK);
    packed.resize(size);
    packed.insert(packed.begin(), std::uint8_t{0x02});
    return packed;
  }

  std::optional<Node> decode(const Node& node) {
    return client_->decode_frame(*socket_, sealed_payload(payload_of(node, GetParam())));
  }

  void add_streaming(std::string id, std::shared_ptr<StreamedSeen> seen) {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    ASSERT_NE(client_->waiter_table()->waiters.try_insert(std::move(id), ResponseWaiter::streaming(streamed_reader(seen))),
              0u);
  }

  [[nodiscard]] bool waits(std::string_view id) const {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    return client_->waiter_table()->waiters.contains(id);
  }

  static Node answer(std::string id, std::string type) {
    return NodeBuilder("iq")
        .attr("id", std::move(id))
        .attr("type", std::move(type))
        .children({NodeBuilder("props").attr("hash", "h1").children({NodeBuilder("prop").attr("k", "1").build()}).build(),
                   NodeBuilder("blob").bytes({1, 2, 3, 4}).build()})
        .build();
  }

  std::shared_ptr<StreamedSeen> seen_ = std::make_shared<StreamedSeen>();
};

TEST_P(StreamedIqTest, ResultForAStreamingWaiterReachesItAsTheRestOfTheFrame) {
  DebugLogCapture log("Client/Recv");
  add_streaming("q1", seen_);
  const auto reply = answer("q1", "result");
  EXPECT_FALSE(decode(reply).has_value()) << "the answer is the waiter's, not the router's";
  ASSERT_EQ(seen_->calls, 1);
  EXPECT_EQ(seen_->complete, std::optional<bool>(false));
  EXPECT_EQ(seen_->whole, nullptr) << "no node was built";
  EXPECT_EQ(seen_->children, *reply.children());
  EXPECT_FALSE(waits("q1"));
  EXPECT_EQ(client_->waiter_table()->waiters.streaming_count(), 0u);
  EXPECT_THAT(log.lines(), Contains("debug <iq type=\"result\"> consumed as a stream"));

  // With the last streaming waiter gone, the next frame takes the ordinary
  // path: the same answer again is a stanza for the router.
  const auto again = decode(reply);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, reply);
}

struct WholeCase {
  const char* name;
  Node node;
  /// The id that must still be waited for afterwards.
  const char* still_waiting;
};

TEST_P(StreamedIqTest, EverythingElseIsDecodedWholeWhileAStreamingWaiterExists) {
  add_streaming("q1", seen_);
  auto [node_sender, node_receiver] = ferrule::ferrobase::runtime::make_one_shot<NodePtr>(io_.get_executor());
  {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    ASSERT_NE(client_->waiter_table()->waiters.try_insert("n1", ResponseWaiter::response(std::move(node_sender))), 0u);
  }
  const std::vector<WholeCase> cases = {
      {"result_for_a_node_waiter", answer("n1", "result"), "n1"},
      {"error_for_the_streaming_waiter", answer("q1", "error"), "q1"},
      {"result_without_id", NodeBuilder("iq").attr("type", "result").build(), "q1"},
      {"result_nobody_waits_for", answer("x9", "result"), "q1"},
      {"message", NodeBuilder("message").attr("id", "q1").attr("type", "result").bytes({9, 9}).build(), "q1"},
  };
  for (const auto& item : cases) {
    const auto decoded = decode(item.node);
    ASSERT_TRUE(decoded.has_value()) << item.name;
    EXPECT_EQ(*decoded, item.node) << item.name;
    EXPECT_TRUE(waits(item.still_waiting)) << item.name;
  }
  EXPECT_EQ(seen_->calls, 0);

  // The error answer then goes to the streaming waiter whole, with the
  // complete flag set.
  const auto error = std::make_shared<const Node>(answer("q1", "error"));
  EXPECT_TRUE(client_->deliver_iq_response(error));
  ASSERT_EQ(seen_->calls, 1);
  EXPECT_EQ(seen_->complete, std::optional<bool>(true));
  EXPECT_EQ(seen_->whole.get(), error.get());
}

TEST_P(StreamedIqTest, ObserversAndRawStanzaListenersSwitchTheShortcutOff) {
  add_streaming("q1", seen_);
  const auto reply = answer("q1", "result");

  client_->set_raw_stanza_listeners(1);
  auto decoded = decode(reply);
  ASSERT_TRUE(decoded.has_value()) << "a raw-stanza listener needs the whole node";
  EXPECT_EQ(*decoded, reply);
  client_->set_raw_stanza_listeners(0);

  client_->add_stanza_observer([](const NodePtr&) {});
  decoded = decode(reply);
  ASSERT_TRUE(decoded.has_value()) << "an observer needs the whole node";
  EXPECT_EQ(*decoded, reply);

  EXPECT_EQ(seen_->calls, 0);
  EXPECT_TRUE(waits("q1")) << "the waiter is fed later by the answer's delivery";
}

TEST_P(StreamedIqTest, UndecodableFramesOnTheStreamingPathAreDroppedWithTheirLine) {
  testkit::support::LogCapture recv("Client/Recv");
  add_streaming("q1", seen_);
  EXPECT_FALSE(client_->decode_frame(*socket_, sealed_payload({})));
  EXPECT_THAT(recv.lines(), Contains(HasSubstr("warning Failed to decode frame: ")));
  const auto lines_before = recv.lines().size();
  const noise::Bytes broken = GetParam() ? noise::Bytes{0x02, 0xde, 0xad} : noise::Bytes{0x00, 0xf8};
  EXPECT_FALSE(client_->decode_frame(*socket_, sealed_payload(broken)));
  const auto lines = recv.lines();
  ASSERT_EQ(lines.size(), lines_before + 1);
  EXPECT_THAT(lines.back(), HasSubstr("warning Failed to decode frame: "));
  EXPECT_EQ(seen_->calls, 0);
  EXPECT_TRUE(waits("q1"));
  // The failures used no counter of their own: the next good frame decodes.
  const auto good = decode(NodeBuilder("ib").build());
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->tag.view(), "ib");
}

INSTANTIATE_TEST_SUITE_P(Payloads, StreamedIqTest, ::testing::Bool(),
                         [](const auto& test_case) { return std::string(test_case.param ? "compressed" : "plain"); });

}  // namespace
}  // namespace ferrule::client::test
