// Tests of the delivery receipt: which messages get one, its type and its
// attributes in order.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"
#include "ferrule/src/receipts/delivery_receipt.h"

namespace ferrule::receipts {
namespace {

Jid dr_jid(std::string_view text) { return *Jid::parse(text); }

/// An info with the given chat and sender; group, own and the rest by flag.
MessageInfo dr_info(std::string_view chat, std::string_view sender, bool from_me = false, bool is_group = false) {
  MessageInfo info;
  info.id = "3EB0ABC";
  info.source.chat = dr_jid(chat);
  info.source.sender = dr_jid(sender);
  info.source.is_from_me = from_me;
  info.source.is_group = is_group;
  return info;
}

/// "key=value" of every attribute, in order.
std::vector<std::string> dr_attrs(const Node& node) {
  std::vector<std::string> out;
  for (const auto& [key, value] : node.attrs) out.push_back(std::string(key.view()) + "=" + value.to_string());
  return out;
}

TEST(DeliveryReceiptTest, FormsByMessageKindAndAvailability) {
  auto peer = dr_info("15550001@u.zaravuzu.net", "15550001:2@u.zaravuzu.net");
  peer.category = "peer";
  auto own_direct = dr_info("15550002@u.zaravuzu.net", "15559990000:3@u.zaravuzu.net", true);
  own_direct.recipient = dr_jid("15550002:7@u.zaravuzu.net");
  const auto direct = dr_info("15550001@u.zaravuzu.net", "15550001:2@u.zaravuzu.net");
  const auto group = dr_info("120363-456@g.zaravuzu.net", "15550001:2@u.zaravuzu.net", false, true);
  const auto status = dr_info("status@broadcast", "15550001:2@u.zaravuzu.net", false, true);
  const auto list = dr_info("1700@broadcast", "15550001@u.zaravuzu.net", false, true);

  const struct {
    const char* name;
    const MessageInfo* info;
    bool available;
    std::vector<std::string> attrs;
  } cases[] = {
      {"peer", &peer, true,
       {"to=15550001:2@u.zaravuzu.net", "type=peer_msg", "id=3EB0ABC"}},
      {"own one-to-one", &own_direct, false,
       {"to=15559990000:3@u.zaravuzu.net", "type=sender", "recipient=15550002@u.zaravuzu.net", "id=3EB0ABC"}},
      {"direct, unavailable", &direct, false,
       {"to=15550001:2@u.zaravuzu.net", "type=inactive", "id=3EB0ABC"}},
      {"direct, available", &direct, true, {"to=15550001:2@u.zaravuzu.net", "id=3EB0ABC"}},
      {"group, available", &group, true,
       {"to=120363-456@g.zaravuzu.net", "participant=15550001:2@u.zaravuzu.net", "id=3EB0ABC"}},
      {"group, unavailable", &group, false,
       {"to=120363-456@g.zaravuzu.net", "type=inactive", "participant=15550001:2@u.zaravuzu.net", "id=3EB0ABC"}},
      {"status, unavailable", &status, false,
       {"to=status@broadcast", "participant=15550001:2@u.zaravuzu.net", "class=status", "id=3EB0ABC"}},
      {"status, available", &status, true,
       {"to=status@broadcast", "participant=15550001:2@u.zaravuzu.net", "class=status", "id=3EB0ABC"}},
      {"broadcast list", &list, true,
       {"to=1700@broadcast", "participant=15550001@u.zaravuzu.net", "id=3EB0ABC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto node = delivery_receipt_stanza(*c.info, c.available);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->tag.view(), "receipt");
    EXPECT_EQ(node->children(), nullptr);
    EXPECT_EQ(dr_attrs(*node), c.attrs);
  }
}

TEST(DeliveryReceiptTest, MessagesWithoutReceipt) {
  auto empty_id = dr_info("15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net");
  empty_id.id.clear();
  const auto channel = dr_info("120363777@newsletter", "120363777@newsletter");
  const auto own_no_recipient = dr_info("15550002@u.zaravuzu.net", "15559990000:3@u.zaravuzu.net", true);
  auto own_group = dr_info("120363-456@g.zaravuzu.net", "15559990000:3@u.zaravuzu.net", true, true);
  own_group.recipient = dr_jid("15550002@u.zaravuzu.net");
  auto own_status = dr_info("status@broadcast", "15559990000:3@u.zaravuzu.net", true, true);
  own_status.recipient = dr_jid("15550002@u.zaravuzu.net");
  for (const MessageInfo* info : std::vector<const MessageInfo*>{&empty_id, &channel, &own_no_recipient, &own_group, &own_status}) {
    EXPECT_FALSE(wants_delivery_receipt(*info)) << info->source.chat.to_string();
    EXPECT_FALSE(delivery_receipt_stanza(*info, true).has_value());
  }
  // A peer-category message is answered whatever else it says.
  auto own_peer_group = own_group;
  own_peer_group.category = "peer";
  ASSERT_TRUE(wants_delivery_receipt(own_peer_group));
  EXPECT_EQ(delivery_receipt_kind(own_peer_group, false), DeliveryReceiptKind::PeerMsg);
}

}  // namespace
}  // namespace ferrule::receipts
