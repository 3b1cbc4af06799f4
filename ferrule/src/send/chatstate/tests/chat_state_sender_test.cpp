// Tests of sending this account's chat states and of the listener list.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/send/chatstate/chat_state_listeners.h"
#include "ferrule/src/send/chatstate/chat_state_sender.h"

namespace ferrule::send::chatstate {
namespace {

using ferrule::request::ClientError;

class ChatStateSenderTest : public ferrule::client::test::ClientFixture {};

TEST_F(ChatStateSenderTest, EachStateIsWrittenAsItsOneChildAndNothingElse) {
  client_->set_logged_in(true);
  struct Case {
    ChatStateKind state;
    const char* child;
    const char* media;  // nullptr: no attribute
  };
  const std::vector<Case> cases = {{ChatStateKind::Typing, "composing", nullptr},
                                   {ChatStateKind::RecordingAudio, "composing", "audio"},
                                   {ChatStateKind::Idle, "paused", nullptr}};
  const auto chat = *Jid::parse("15550007777@u.zaravuzu.net");
  for (const auto& c : cases) {
    const auto sent = wait(send_chat_state(client_, chat, c.state));
    ASSERT_TRUE(sent) << sent.error().debug_string();
    ASSERT_FALSE(sink_->written.empty());
    const auto& node = sink_->written.back();
    EXPECT_EQ(node.tag.view(), "chatstate");
    ASSERT_EQ(node.attrs.size(), 1U) << "only \"to\"";
    EXPECT_EQ(node.attr_str("to")->str(), "15550007777@u.zaravuzu.net");
    ASSERT_NE(node.children(), nullptr);
    ASSERT_EQ(node.children()->size(), 1U);
    const auto& child = node.children()->front();
    EXPECT_EQ(child.tag.view(), c.child);
    if (c.media != nullptr) {
      EXPECT_EQ(child.attr_str("media")->str(), c.media);
    } else {
      EXPECT_TRUE(child.attrs.empty());
    }
  }
  EXPECT_EQ(sink_->written.size(), cases.size());
}

TEST_F(ChatStateSenderTest, NothingIsWrittenBeforeLogin) {
  const auto sent = wait(send_chat_state(client_, *Jid::parse("15550007777@u.zaravuzu.net"), ChatStateKind::Typing));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), ClientError::Kind::NotLoggedIn);
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(ChatStateSenderTest, StateNames) {
  EXPECT_EQ(chat_state_name(ChatStateKind::Typing), "Typing");
  EXPECT_EQ(chat_state_name(ChatStateKind::RecordingAudio), "RecordingAudio");
  EXPECT_EQ(chat_state_name(ChatStateKind::Idle), "Idle");
}

class CslRecorder final : public ChatStateListener {
 public:
  void on_chat_state(const ChatStateUpdate& update) override { seen.push_back(update); }
  std::vector<ChatStateUpdate> seen;
};

TEST_F(ChatStateSenderTest, ListenersAreKeptOncePerClientInRegistrationOrder) {
  EXPECT_EQ(client_->chat_state_listeners(), nullptr);
  const auto listeners = ChatStateListeners::of(*client_);
  EXPECT_EQ(ChatStateListeners::of(*client_), listeners);
  EXPECT_TRUE(listeners->snapshot().empty());
  auto first = std::make_shared<CslRecorder>();
  auto second = std::make_shared<CslRecorder>();
  listeners->add(first);
  listeners->add(nullptr);
  listeners->add(second);
  const auto snapshot = listeners->snapshot();
  ASSERT_EQ(snapshot.size(), 2U);
  EXPECT_EQ(snapshot[0], first);
  EXPECT_EQ(snapshot[1], second);
}

}  // namespace
}  // namespace ferrule::send::chatstate
