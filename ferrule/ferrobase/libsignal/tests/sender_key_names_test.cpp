#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/core/address_redaction.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"

namespace ferrule::ferrobase::libsignal {
namespace {

using binary::CompactText;
using binary::Jid;
using binary::JidServer;
using store::SenderKeyName;

const Jid skn_group{CompactText("120363"), JidServer::Group, 0, 0, 0};

TEST(SenderKeyNames, ForSenderJidUsesTheSignalName) {
  const std::string group_text = skn_group.to_string();
  const std::string legacy(binary::jid::kLegacyUserServer);
  const struct {
    Jid sender;
    std::string sender_part;
  } cases[] = {
      {Jid{CompactText("12"), JidServer::Pn, 0, 3, 0}, "12:3@" + legacy + ".0"},
      {Jid{CompactText("12"), JidServer::Pn, 0, 0, 0}, "12@" + legacy + ".0"},
      {Jid{CompactText("12"), JidServer::Pn, 7, 3, 0}, "12:3@" + legacy + ".0"},  // agent never written
      {Jid{CompactText("9"), JidServer::Lid, 0, 2, 0}, "9:2@lid.0"},
  };
  for (const auto& c : cases) {
    const auto name = SenderKeyName::for_sender_jid(skn_group, c.sender);
    EXPECT_EQ(name.text(), group_text + ":" + c.sender_part);
    EXPECT_EQ(name.group_id(), group_text);
    EXPECT_EQ(name.sender(), c.sender_part);
    // Both builders agree for an address made from the JID.
    EXPECT_EQ(SenderKeyName::from_address(skn_group, protocol::with_jid(c.sender)).text(), name.text());
  }
}

TEST(SenderKeyNames, FromAddressKeepsTheDeviceId) {
  const auto name = SenderKeyName::from_address(skn_group, core::ProtocolAddress("abc@lid", 5));
  EXPECT_EQ(name.sender(), "abc@lid.5");
}

TEST(SenderKeyNames, RedactedAddress) {
  const auto a = core::redacted(core::ProtocolAddress("12:3@x", 1));
  const auto b = core::redacted(core::ProtocolAddress("12:3@x", 2));
  const auto other = core::redacted(core::ProtocolAddress("13:3@x", 1));
  EXPECT_EQ(a.size(), 21u);
  EXPECT_EQ(a.rfind("addr#", 0), 0u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(a.find("12:3"), std::string::npos);  // the name does not appear in clear
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal
