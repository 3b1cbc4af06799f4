// The client's stanza write: malformed marshalled nodes are refused before
// the connection is touched (even while not connected), a stanza without a
// connection fails with NotConnected, and the public send before the send
// pipeline is installed fails as Internal.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/socket/socket_error.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::send {
namespace {

using ferrule::ferrobase::binary::BinaryError;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::SharedBytes;

class StanzaWriteTest : public ferrule::client::test::ClientFixture {};

const BinaryError* write_marshal_error(const std::expected<void, ferrule::client::ClientError>& result) {
  if (result) return nullptr;
  const auto* socket = result.error().socket_error();
  return socket == nullptr ? nullptr : socket->binary_error();
}

TEST_F(StanzaWriteTest, MalformedFramesAreRefusedBeforeTheConnection) {
  struct Case {
    Bytes bytes;
    BinaryError::Kind kind;
  };
  const std::vector<Case> cases = {
      {{}, BinaryError::Kind::EmptyData},
      {{0}, BinaryError::Kind::EmptyData},
      {{2, 1, 2}, BinaryError::Kind::UnexpectedFormatByte},
  };
  for (const bool connected : {true, false}) {
    if (!connected) client_->disconnect();
    for (const auto& c : cases) {
      const auto sent = wait(client_->send_frame(SharedBytes(c.bytes)));
      const auto* error = write_marshal_error(sent);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind(), c.kind);
    }
  }
  EXPECT_TRUE(sink_->raw.empty()) << "nothing reached the connection";
}

TEST_F(StanzaWriteTest, AStanzaWithoutAConnectionFailsAsNotConnected) {
  client_->disconnect();
  settle();
  const auto sent = wait(client_->send_stanza(ferrule::ferrobase::binary::NodeBuilder("presence").build()));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), ferrule::client::ClientError::Kind::NotConnected);
}

TEST_F(StanzaWriteTest, ThePublicSendFailsBeforeTheSendPipelineIsInstalled) {
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  message->set_conversation("hi");
  const auto sent = wait(client_->send_message(*Jid::parse("15550002222@u.zaravuzu.net"), message));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), ferrule::request::SendError::Kind::Internal);
  EXPECT_TRUE(sink_->written.empty());
}

}  // namespace
}  // namespace ferrule::send
