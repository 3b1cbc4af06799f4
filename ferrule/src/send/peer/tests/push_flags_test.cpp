// The push flags of a peer message, from the peer data operation request
// its innermost message carries.
#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/src/send/peer/peer_send.h"

namespace ferrule::send::peer {
namespace {

using ferrule::ferroschema::Message;
using ferrule::ferroschema::PeerDataOperationRequestMessage;

Message peer_request(int type) {
  Message message;
  auto* protocol = message.mutable_protocol_message();
  protocol->set_type(ferrule::ferroschema::ProtocolMessage::PEER_DATA_OPERATION_REQUEST_MESSAGE);
  protocol->mutable_peer_data_operation_request_message()->set_peer_data_operation_request_type(
      static_cast<PeerDataOperationRequestMessage::PeerDataOperationRequestType>(type));
  return message;
}

TEST(PeerPushFlags, EachRequestTypeHasItsPriority) {
  struct Case {
    int type;
    PushFlags flags;
  };
  const Case cases[] = {
      {0, {false, false}}, {1, {false, false}}, {2, {true, false}},  {3, {true, true}},   {4, {true, false}},
      {5, {false, false}}, {6, {false, false}}, {7, {false, false}}, {8, {false, false}}, {9, {true, false}},
      {10, {false, false}}, {14, {false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(push_flags(peer_request(c.type)), c.flags) << "type " << c.type;
}

TEST(PeerPushFlags, OtherMessagesHaveNeitherFlagAndWrappersAreLookedThrough) {
  Message text;
  text.set_conversation("hi");
  EXPECT_EQ(push_flags(text), PushFlags{});
  Message key_request;
  key_request.mutable_protocol_message()->set_type(ferrule::ferroschema::ProtocolMessage::APP_STATE_SYNC_KEY_REQUEST);
  EXPECT_EQ(push_flags(key_request), PushFlags{});
  Message wrapped;
  *wrapped.mutable_device_sent_message()->mutable_message() = peer_request(3);
  EXPECT_EQ(push_flags(wrapped), (PushFlags{true, true})) << "the innermost message decides";
}

}  // namespace
}  // namespace ferrule::send::peer
