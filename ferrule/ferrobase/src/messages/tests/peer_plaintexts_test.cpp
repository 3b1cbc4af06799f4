// The recipient and own-device plaintexts of a one-to-one send, byte for
// byte, and the JID text written into them.
#include "ferrule/ferrobase/src/messages/peer_plaintexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::ferrobase::messages {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferroschema::Message;
using ferroschema::MessageContextInfo;

Bytes peer_test_bytes(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes peer_test_concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes peer_test_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(PeerPlaintexts, WithoutContextBothEndInTheirPadding) {
  Message message;
  message.set_conversation("hi");
  const Jid chat = Jid::with_user("15551234567");  // "15551234567@u.zaravuzu.net"
  const auto out = merge_context_info(message, nullptr, chat, 3, 1);
  const Bytes body = peer_test_bytes({0x0A, 0x02, 'h', 'i'});
  EXPECT_EQ(out.recipient, peer_test_concat(body, peer_test_bytes({3, 3, 3})));

  const Bytes jid = peer_test_text("15551234567@u.zaravuzu.net");
  Bytes inner = peer_test_concat(peer_test_bytes({0x0A, static_cast<int>(jid.size())}), jid);
  inner = peer_test_concat(inner, peer_test_concat(peer_test_bytes({0x12, 0x04}), body));
  Bytes expected = peer_test_concat(peer_test_bytes({0xFA, 0x01, static_cast<int>(inner.size())}), inner);
  expected.push_back(1);
  EXPECT_EQ(out.own_devices, expected);
}

TEST(PeerPlaintexts, ContextIsMergedAndMovedToTheTopLevel) {
  Message message;
  message.set_conversation("hi");
  message.mutable_message_context_info()->set_message_secret("S");
  message.mutable_message_context_info()->set_reporting_token_version(1);
  MessageContextInfo extra;
  extra.set_reporting_token_version(2);
  const Jid chat = Jid::with_user_server("42", JidServer::Lid);
  const auto out = merge_context_info(message, &extra, chat, 2, 2);

  // The merged record: message_secret "S" (field 3), reporting version 2 (field 8).
  const Bytes context = peer_test_bytes({0x1A, 0x01, 'S', 0x40, 0x02});
  const Bytes field35 = peer_test_concat(peer_test_bytes({0x9A, 0x02, static_cast<int>(context.size())}), context);
  const Bytes body = peer_test_bytes({0x0A, 0x02, 'h', 'i'});
  EXPECT_EQ(out.recipient, peer_test_concat(peer_test_concat(body, field35), peer_test_bytes({2, 2})));

  const Bytes wrapper = device_sent_wrapper(chat, body);
  EXPECT_EQ(out.own_devices, peer_test_concat(peer_test_concat(wrapper, field35), peer_test_bytes({2, 2})));
  // The message inside the wrapper carries no context of its own.
  Message decoded;
  ASSERT_TRUE(decoded.ParseFromArray(out.own_devices.data(), static_cast<int>(out.own_devices.size() - 2)));
  EXPECT_FALSE(decoded.device_sent_message().message().has_message_context_info());
  EXPECT_EQ(decoded.device_sent_message().destination_jid(), "42@lid");
  EXPECT_EQ(decoded.message_context_info().reporting_token_version(), 2);
  EXPECT_EQ(decoded.message_context_info().message_secret(), "S");
}

TEST(PeerPlaintexts, ContextAloneWhenTheMessageHasNone) {
  Message message;
  message.set_conversation("x");
  MessageContextInfo extra;
  extra.set_message_secret("K");
  const auto out = merge_context_info(message, &extra, Jid::with_user("1"), 1, 1);
  EXPECT_EQ(out.recipient, peer_test_bytes({0x0A, 0x01, 'x', 0x9A, 0x02, 0x03, 0x1A, 0x01, 'K', 1}));
}

TEST(PeerPlaintexts, EachPlaintextDrawsItsOwnPadding) {
  Message message;
  message.set_conversation("hi");
  std::set<std::uint8_t> seen;
  for (int i = 0; i < 200; ++i) {
    const auto out = merge_context_info(message, nullptr, Jid::with_user("1"));
    for (const Bytes* text : {&out.recipient, &out.own_devices}) {
      const std::uint8_t n = text->back();
      ASSERT_GE(n, 1);
      ASSERT_LE(n, 16);
      for (std::size_t k = text->size() - n; k < text->size(); ++k) ASSERT_EQ((*text)[k], n);
      seen.insert(n);
    }
    ASSERT_EQ(out.recipient.size() - out.recipient.back(), 4U);
  }
  // 400 draws from 16 values: every length shows up.
  EXPECT_EQ(seen.size(), 16U);
}

TEST(JidText, AgentAndDeviceRules) {
  const struct {
    Jid jid;
    const char* expected;
  } cases[] = {
      {[] {
         Jid j = Jid::with_user("123");
         j.agent = 1;
         return j;
       }(),
       "123@u.zaravuzu.net"},
      {[] {
         Jid j = Jid::with_user_server("120363", JidServer::Group);
         j.agent = 3;
         return j;
       }(),
       "120363.3@g.zaravuzu.net"},
      {[] {
         Jid j = Jid::with_user_server("77", JidServer::Lid);
         j.agent = 3;
         j.device = 5;
         return j;
       }(),
       "77:5@lid"},
      {Jid::with_user_server("", JidServer::Broadcast), "broadcast"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    c.jid.append_to(out);
    EXPECT_EQ(out, std::string("prefix:") + c.expected);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::messages
