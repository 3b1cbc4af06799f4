// The devices a call's signalling goes to: only "connected" participants,
// each device once, never the own LID or phone-number device.
#include "ferrule/src/voip/connected_peer_jids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrule::voip {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;

Jid cpj_jid(std::string_view user, JidServer server, std::uint16_t device) {
  Jid jid;
  jid.user = CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

CallParticipant cpj_group(std::string label, std::vector<Jid> devices) {
  CallParticipant group;
  group.state = std::move(label);
  group.devices = std::move(devices);
  return group;
}

std::vector<std::string> cpj_all(ConnectedPeerJids& peers) {
  std::vector<std::string> out;
  while (auto jid = peers.next()) out.push_back(jid->to_string());
  return out;
}

TEST(ConnectedPeerJids, WalksConnectedGroupsInOrderOnceEachWithoutTheOwnDevices) {
  const Jid own_lid = cpj_jid("900", JidServer::Lid, 3);
  const std::optional<Jid> own_pn = cpj_jid("1555", JidServer::Pn, 3);
  const std::vector<CallParticipant> groups{
      cpj_group("connected", {cpj_jid("100", JidServer::Lid, 0), own_lid, cpj_jid("100", JidServer::Lid, 2)}),
      cpj_group("Connected", {cpj_jid("200", JidServer::Lid, 0)}),
      cpj_group("connected ", {cpj_jid("201", JidServer::Lid, 0)}),
      cpj_group("invited", {cpj_jid("202", JidServer::Lid, 0)}),
      cpj_group("connected", {}),
      cpj_group("connected", {cpj_jid("100", JidServer::Lid, 2), *own_pn, cpj_jid("300", JidServer::Pn, 1),
                              cpj_jid("300", JidServer::Pn, 1)}),
      // Another device of the own account is a peer like any other.
      cpj_group("connected", {cpj_jid("900", JidServer::Lid, 4), cpj_jid("1555", JidServer::Pn, 0)}),
  };
  ConnectedPeerJids peers(groups, own_lid, own_pn);
  EXPECT_EQ(cpj_all(peers), (std::vector<std::string>{"100@lid", "100:2@lid", "300:1@u.zaravuzu.net",
                                                      "900:4@lid", "1555@u.zaravuzu.net"}));
  EXPECT_FALSE(peers.next()) << "exhausted stays exhausted";
}

TEST(ConnectedPeerJids, WithoutAPhoneNumberOnlyTheOwnLidDeviceIsLeftOut) {
  const Jid own_lid = cpj_jid("900", JidServer::Lid, 0);
  const std::vector<CallParticipant> groups{
      cpj_group("connected", {cpj_jid("900", JidServer::Lid, 0), cpj_jid("900", JidServer::Pn, 0)}),
  };
  ConnectedPeerJids peers(groups, own_lid, std::nullopt);
  EXPECT_EQ(cpj_all(peers), (std::vector<std::string>{"900@u.zaravuzu.net"}));

  ConnectedPeerJids none({}, own_lid, std::nullopt);
  EXPECT_FALSE(none.next());
}

}  // namespace
}  // namespace ferrule::voip
