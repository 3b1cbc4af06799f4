// The device set of a send: the sending device is left out under either own
// form, the recipient's devices come first, and the participant hashes are
// computed once and kept.
#include "ferrule/src/send/resolved_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ferrule/src/send/participant_hash.h"

namespace ferrule::send {
namespace {

using ferrule::ferrobase::binary::JidServer;

Jid rd_device(std::string_view user, JidServer server, std::uint16_t number) {
  Jid jid = Jid::with_user_server(user, server);
  jid.device = number;
  return jid;
}

const Jid kRdOwnPn = rd_device("111", JidServer::Pn, 2);
const Jid kRdOwnLid = rd_device("900", JidServer::Lid, 2);

std::vector<Jid> rd_sorted(std::span<const Jid> jids) {
  std::vector<Jid> out(jids.begin(), jids.end());
  std::ranges::sort(out);
  return out;
}

TEST(RetainRecipientDevices, PartitionTable) {
  const struct {
    const char* name;
    std::vector<Jid> input;
    std::optional<Jid> own_lid;
    std::vector<Jid> recipients;  // any order
    std::vector<Jid> own;         // any order
  } cases[] = {
      {"empty", {}, kRdOwnLid, {}, {}},
      {"only the sending device", {kRdOwnPn}, kRdOwnLid, {}, {}},
      {"sending device under either form",
       {rd_device("111", JidServer::Pn, 0), kRdOwnLid, rd_device("222", JidServer::Pn, 0), kRdOwnPn,
        rd_device("900", JidServer::Lid, 5)},
       kRdOwnLid,
       {rd_device("222", JidServer::Pn, 0)},
       {rd_device("111", JidServer::Pn, 0), rd_device("900", JidServer::Lid, 5)}},
      {"without an own LID the LID forms are recipient devices",
       {kRdOwnLid, rd_device("900", JidServer::Lid, 5), kRdOwnPn},
       std::nullopt,
       {kRdOwnLid, rd_device("900", JidServer::Lid, 5)},
       {}},
      // Digits alone never make a device the own account's: a LID whose
      // digits are the own phone number's is another person's.
      {"same digits on another server are a recipient",
       {rd_device("111", JidServer::Lid, 2), rd_device("900", JidServer::Pn, 2),
        rd_device("111", JidServer::Lid, 0)},
       kRdOwnLid,
       {rd_device("111", JidServer::Lid, 2), rd_device("900", JidServer::Pn, 2),
        rd_device("111", JidServer::Lid, 0)},
       {}},
  };
  for (const auto& c : cases) {
    const auto set = retain_recipient_devices(c.input, kRdOwnPn, c.own_lid);
    EXPECT_EQ(set.recipient_count(), c.recipients.size()) << c.name;
    EXPECT_EQ(rd_sorted(set.recipient_devices()), rd_sorted(c.recipients)) << c.name;
    EXPECT_EQ(rd_sorted(set.own_devices()), rd_sorted(c.own)) << c.name;
    EXPECT_EQ(set.devices().size(), c.recipients.size() + c.own.size()) << c.name;
  }
}

TEST(ResolvedDevicesPhash, CoversOwnOtherDevicesButNotTheSender) {
  const std::vector<Jid> input{rd_device("222", JidServer::Pn, 0), kRdOwnPn,
                               rd_device("111", JidServer::Pn, 4)};
  const auto set =
      std::make_shared<const ResolvedDevices>(retain_recipient_devices(input, kRdOwnPn, kRdOwnLid));
  const std::vector<Jid> expected_input{rd_device("222", JidServer::Pn, 0),
                                        rd_device("111", JidServer::Pn, 4)};
  const auto expected = participant_hash(expected_input);
  ASSERT_TRUE(expected);
  EXPECT_EQ(set->phash(), *expected);
  EXPECT_EQ(set->phash(), *expected);  // the kept value
}

TEST(GroupPhash, AlwaysCoversTheSenderAndNeverHostedDevices) {
  const std::vector<Jid> participants{rd_device("222", JidServer::Pn, 0), rd_device("222", JidServer::Pn, 99),
                                      rd_device("333", JidServer::Hosted, 1)};
  const std::vector<Jid> expected_input{rd_device("222", JidServer::Pn, 0), kRdOwnPn};
  EXPECT_EQ(group_phash(participants, kRdOwnPn), participant_hash(expected_input).value());
  // The sender listed already is not counted twice.
  std::vector<Jid> with_own = participants;
  with_own.push_back(kRdOwnPn);
  EXPECT_EQ(group_phash(with_own, kRdOwnPn), participant_hash(expected_input).value());
}

TEST(ResolvedGroupDevicesMemo, KeepsTheFirstOwnJidAndComputesForOthers) {
  const ResolvedGroupDevices group({rd_device("222", JidServer::Pn, 0)});
  const auto for_pn = group.phash_for(kRdOwnPn);
  ASSERT_TRUE(for_pn);
  const auto for_lid = group.phash_for(kRdOwnLid);
  ASSERT_TRUE(for_lid);
  EXPECT_NE(*for_pn, *for_lid);
  EXPECT_EQ(for_lid, group_phash(group.devices(), kRdOwnLid));
  EXPECT_EQ(group.phash_for(kRdOwnPn), for_pn);
}

TEST(SetOnceSlot, FirstStoreWins) {
  SetOnce<std::string> slot;
  EXPECT_FALSE(slot.load());
  EXPECT_TRUE(slot.store("a"));
  EXPECT_FALSE(slot.store("b"));
  EXPECT_EQ(slot.load(), "a");
}

TEST(ResolvedDevicesTargets, TheFirstCompleteSessionAddressingIsKept) {
  const ResolvedDevices set({rd_device("222", JidServer::Pn, 0), rd_device("222", JidServer::Pn, 4)}, 2);
  EXPECT_EQ(set.session_targets(), nullptr);
  // Not one alternate per device: handed back, never stored.
  auto short_targets = std::make_shared<const SessionTargets>(SessionTargets{{rd_device("9", JidServer::Lid, 0)}, {}});
  EXPECT_EQ(set.store_session_targets(short_targets), short_targets);
  EXPECT_EQ(set.session_targets(), nullptr);
  const std::vector<Jid> lids{rd_device("9", JidServer::Lid, 0), rd_device("9", JidServer::Lid, 4)};
  auto first = std::make_shared<const SessionTargets>(SessionTargets{lids, lids});
  auto second = std::make_shared<const SessionTargets>(SessionTargets{lids, {}});
  EXPECT_EQ(set.store_session_targets(first), first);
  EXPECT_EQ(set.store_session_targets(second), first) << "the first store wins";
  EXPECT_EQ(set.session_targets(), first);
}

}  // namespace
}  // namespace ferrule::send
