// The receive side's answer to an <unavailable> placeholder asks the phone
// through the request the client's peer data operations installed, and
// acknowledges the stanza only when the request was handled.
#include "ferrule/src/message/receive/tasks/unavailable_message.h"

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/pdo/operations/tests/pdo_ops_fixture.h"

namespace ferrule::pdo::operations::test {
namespace {

class UnavailableWiringTest : public PdoOpsFixture {
 protected:
  void SetUp() override { make_client(pdo_jid("15550001111:3@u.zaravuzu.net"), std::nullopt); }

  bool acked(const std::string& id) {
    for (const auto& node : sink_->written) {
      if (node.tag.view() == "ack" && ferrule::client::test::id_of(node) == id) return true;
    }
    return false;
  }

  void offer(const std::string& id) {
    auto info = std::make_shared<ferrule::message::MessageInfo>();
    info->source.chat = pdo_jid("15550002222@u.zaravuzu.net");
    info->source.sender = info->source.chat;
    info->id = id;
    auto stanza = std::make_shared<const ferrule::ferrobase::binary::Node>(
        ferrule::ferrobase::binary::NodeBuilder("message").attr("id", id).attr("from", "15550002222@u.zaravuzu.net").build());
    ASSERT_TRUE(ferrule::message::receive::tasks::spawn_unavailable_message_task(client_, info, stanza, false, false));
    settle();
  }

};

TEST_F(UnavailableWiringTest, TheInstalledRequestDecidesTheAcknowledgement) {
  offer("UNAV1");
  ASSERT_EQ(placeholder_asked_, std::vector<std::string>{"UNAV1"});
  EXPECT_TRUE(acked("UNAV1"));
  placeholder_answer_ = false;
  offer("UNAV2");
  EXPECT_EQ(placeholder_asked_.size(), 2u);
  EXPECT_FALSE(acked("UNAV2")) << "a failed request leaves the stanza for the server to offer again";
}

}  // namespace
}  // namespace ferrule::pdo::operations::test
