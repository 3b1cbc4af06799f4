// The form each JID value of an outgoing stanza is written in: the AD form
// with its domain byte for devices on the user, LID and hosted servers, the
// pair form for everything else (a device on another server is dropped),
// and the refusal of a device number that does not fit the AD form.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"

namespace ferrule::ferrobase::binary {
namespace {

/// The bytes of a JID written as the only attribute value of a node.
Bytes jw_value_bytes(const Jid& jid) {
  Node node(CompactText("xqz"));
  node.attrs.push_back(CompactText::from_static("kk"), AttrValue(jid));
  auto out = encoder::marshal(node);
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  return Bytes(out->begin() + 12, out->end());  // after format byte, list header, tag and key
}

TEST(JidWriterForms, DomainByteOfTheAdForm) {
  struct JwCase {
    JidServer server;
    std::uint16_t device;
    std::uint8_t domain;
  };
  for (const auto& c : {JwCase{JidServer::Pn, 3, 0}, JwCase{JidServer::Lid, 1, 1}, JwCase{JidServer::Hosted, 7, 128},
                        JwCase{JidServer::HostedLid, 2, 129}}) {
    const auto bytes = jw_value_bytes(Jid{CompactText("77"), c.server, 0, c.device, 0});
    ASSERT_GE(bytes.size(), 3U);
    EXPECT_EQ(bytes[0], wire::kAdJid);
    EXPECT_EQ(bytes[1], c.domain);
    EXPECT_EQ(bytes[2], c.device);
  }
}

TEST(JidWriterForms, DeviceZeroAndOtherServersUseThePairForm) {
  EXPECT_EQ(jw_value_bytes(Jid{CompactText("77"), JidServer::Pn, 0, 0, 0})[0], wire::kJidPair);
  const auto with_device = jw_value_bytes(Jid{CompactText("120363"), JidServer::Group, 0, 4, 0});
  const auto without = jw_value_bytes(Jid{CompactText("120363"), JidServer::Group, 0, 0, 0});
  EXPECT_EQ(with_device[0], wire::kJidPair);
  EXPECT_EQ(with_device, without) << "a group JID's device is not written";
  EXPECT_EQ(jw_value_bytes(Jid{CompactText("77"), JidServer::Interop, 0, 1, 0})[0], wire::kJidPair);
}

TEST(JidWriterForms, ADeviceAbove255IsRefused) {
  Node node(CompactText("x"));
  node.attrs.push_back(CompactText("to"), AttrValue(Jid{CompactText("1"), JidServer::Lid, 0, 256, 0}));
  const auto refused = encoder::marshal(node);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "AD_JID device id out of range: 256");
  Node fits(CompactText("x"));
  fits.attrs.push_back(CompactText("to"), AttrValue(Jid{CompactText("1"), JidServer::Lid, 0, 255, 0}));
  EXPECT_TRUE(encoder::marshal(fits));
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
