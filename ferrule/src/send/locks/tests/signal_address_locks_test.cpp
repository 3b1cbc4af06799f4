// The per-address Signal locks: one table per client shared by every path
// (a send waits for a decryption holding a device's address), each address
// of a list taken once and in list order, and the LID form of device lists.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/send/locks/signal_address_locks.h"

namespace ferrule::send::locks {
namespace {

using ferrule::ferrobase::binary::JidServer;

Jid sal_jid(std::string_view text) { return *Jid::parse(text); }

class SignalAddressLocksTest : public ferrule::client::test::ClientFixture {};

TEST_F(SignalAddressLocksTest, AddressTextIsTheProtocolAddress) {
  const Jid primary = Jid::with_user("15551230000");
  const Jid companion = primary.with_device(7);
  EXPECT_EQ(signal_address_text(companion),
            std::string(ferrule::ferrobase::libsignal::protocol::with_jid(companion).text()));
  EXPECT_TRUE(signal_address_text(companion).starts_with("15551230000:7@"));
  EXPECT_TRUE(signal_address_text(primary).starts_with("15551230000@"));
  EXPECT_NE(signal_address_text(primary), signal_address_text(companion));
}

TEST_F(SignalAddressLocksTest, EmptyListAndRepeatedAddresses) {
  const auto none = wait(lock_device_sessions(*client_, {}));
  EXPECT_TRUE(none.empty());
  const Jid device = Jid::with_user("15551230000").with_device(2);
  // The same address twice is taken once instead of waiting on itself.
  const auto guards = wait(lock_device_sessions(*client_, {device, Jid::with_user("15551230001"), device}));
  EXPECT_EQ(guards.size(), 2U);
}

TEST_F(SignalAddressLocksTest, ASendWaitsForTheDecryptionOfTheSameAddress) {
  const Jid sender = Jid::with_user_server("900100", JidServer::Lid).with_device(3);
  const Jid other = Jid::with_user("15551230009");
  // The receive side holds the sender's address in the client's table.
  auto decrypting = wait(lock_address(*client_, sender));

  auto send = start(lock_device_sessions(*client_, {other, sender}));
  settle();
  EXPECT_FALSE(send->has_value()) << "the send must wait for the decryption";

  // An unrelated address is free meanwhile; the waiting send holds `other`.
  auto unrelated = start(lock_device_sessions(*client_, {Jid::with_user("15551230010")}));
  settle();
  EXPECT_TRUE(unrelated->has_value());
  auto blocked_other = start(lock_device_sessions(*client_, {other}));
  settle();
  EXPECT_FALSE(blocked_other->has_value());

  decrypting.hold.release();
  settle();
  ASSERT_TRUE(send->has_value());
  EXPECT_EQ((*send)->size(), 2U);
  (*send)->release();
  settle();
  EXPECT_TRUE(blocked_other->has_value());
}

TEST_F(SignalAddressLocksTest, EveryCopyOfTheClientsTableSharesItsLocks) {
  const auto first = client_->signal_address_locks();
  const auto second = address_lock_table(*client_);
  const Jid device = Jid::with_user("15551230000");
  auto held = wait(lock_device_sessions(first, {device}));
  auto waiting = start(lock_device_sessions(second, {device}));
  settle();
  EXPECT_FALSE(waiting->has_value());
  held.release();
  settle();
  EXPECT_TRUE(waiting->has_value());
}

TEST_F(SignalAddressLocksTest, LidFormsKeepOrderAndPeerListsAreSortedAndDistinct) {
  std::map<std::string, std::string> lids{{"15550000001", "700001"}, {"15550000002", "700002"}};
  std::vector<std::string> asked;
  LidResolver resolve = [&lids, &asked](Jid jid) -> Task<Jid> {
    asked.push_back(jid.to_string());
    const auto found = lids.find(std::string(jid.user.view()));
    if (jid.server != JidServer::Pn || found == lids.end()) co_return jid;
    Jid lid = Jid::with_user_server(found->second, JidServer::Lid);
    lid.device = jid.device;
    co_return lid;
  };
  const std::vector<Jid> input{sal_jid("15550000002:4@u.zaravuzu.net"), sal_jid("15550000009@u.zaravuzu.net"),
                               sal_jid("15550000001@u.zaravuzu.net"), sal_jid("700002:4@lid")};
  const auto mapped = wait(resolve_lid_jids(resolve, input));
  ASSERT_EQ(mapped.size(), 4U);
  EXPECT_EQ(mapped[0], sal_jid("700002:4@lid"));
  EXPECT_EQ(mapped[1], input[1]);
  EXPECT_EQ(mapped[2], sal_jid("700001@lid"));
  EXPECT_EQ(asked.size(), 4U);

  const auto peers = wait(prepare_peer_devices(resolve, input));
  std::vector<Jid> expected{sal_jid("700002:4@lid"), input[1], sal_jid("700001@lid")};
  std::ranges::sort(expected);
  EXPECT_EQ(peers, expected);
  EXPECT_EQ(wait(resolve_lid_jids({}, input)), input);
}

}  // namespace
}  // namespace ferrule::send::locks
