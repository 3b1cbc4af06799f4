// The session step of direct-to-device sends: the wait for the end of the
// offline delivery, the move of phone-number targets to their LID, and the
// sessions made under the resulting addresses.
#include "ferrule/src/client/sessions/sync_and_ensure.h"

#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/src/client/sessions/tests/sessions_fixture.h"

namespace ferrule::client::sessions {
namespace {

using test::SessionsFixture;
using ferrule::ferrobase::binary::JidServer;

/// A cache-only lookup over a fixed table, counting its calls.
struct SyncEnsureLids {
  std::map<std::string, std::string> table;
  int calls = 0;

  LidForPhone lookup() {
    return [this](std::string phone) -> Task<std::optional<std::string>> {
      ++calls;
      const auto found = table.find(phone);
      if (found == table.end()) co_return std::nullopt;
      co_return found->second;
    };
  }
};

Jid sync_ensure_jid(const char* text) { return *Jid::parse(text); }

TEST(SessionAddressesTest, PhoneTargetsWithAKnownLidMoveToItAndTheRestStay) {
  SyncEnsureLids lids{.table = {{"15551112222", "100200"}}};
  struct Case {
    const char* target;
    const char* address;
  };
  const Case cases[] = {
      {"15551112222:3@u.zaravuzu.net", "100200:3@lid"},   // known: LID, same device
      {"15551112222@u.zaravuzu.net", "100200@lid"},       // device 0 too
      {"15551112222.2:5@u.zaravuzu.net", "100200:5@lid"},  // agent dropped
      {"15559998888:4@u.zaravuzu.net", "15559998888:4@u.zaravuzu.net"},  // unknown: unchanged
      {"100200:7@lid", "100200:7@lid"},                                  // LID: unchanged
      {"15551112222:1@hosted", "15551112222:1@hosted"},                  // hosted: unchanged
  };
  std::vector<Jid> targets;
  for (const auto& c : cases) targets.push_back(sync_ensure_jid(c.target));

  asio::io_context io;
  std::optional<std::vector<Jid>> result;
  asio::co_spawn(io, session_addresses(targets, lids.lookup()),
                 [&](std::exception_ptr error, std::vector<Jid> value) {
                   ASSERT_FALSE(error);
                   result = std::move(value);
                 });
  io.run();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*result)[i].to_string(), cases[i].address) << cases[i].target;
    if ((*result)[i].server == JidServer::Lid) {
      EXPECT_EQ((*result)[i].agent, 0);
    }
  }
  EXPECT_EQ(lids.calls, 4) << "only user-server targets are looked up";
}

class SyncAndEnsureTest : public SessionsFixture {
 protected:
  /// The users of the devices named in pre-key fetch `index`.
  std::vector<std::string> fetched_devices(std::size_t index) {
    std::vector<std::string> out;
    const auto all = fetches();
    if (index >= all.size()) return out;
    for (const auto& user : *all[index].children()->front().children()) {
      const auto jid = user.attr_str("jid");
      out.push_back(jid ? std::string(jid->view()) : std::string());
    }
    return out;
  }

  SyncEnsureLids lids_;
};

TEST_F(SyncAndEnsureTest, EmptyListSucceedsWithoutWaitingForTheOfflineSync) {
  ASSERT_FALSE(client_->offline_sync_done().load());
  auto done = start(sync_and_ensure_sessions(establisher(), lids_.lookup(), {}));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(done->value().has_value());
  EXPECT_EQ(lids_.calls, 0);
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(SyncAndEnsureTest, WaitsForTheOfflineSyncThenFetchesUnderTheLid) {
  const auto phone_device = alice2_;  // on the user server
  lids_.table[std::string(phone_device.user.view())] = "100200";
  const auto unknown = sync_ensure_jid("15559998888:1@u.zaravuzu.net");
  auto done = start(sync_and_ensure_sessions(establisher(), lids_.lookup(), {phone_device, alice0_, unknown}));
  settle();
  EXPECT_TRUE(fetches().empty()) << "nothing is fetched before the offline delivery has ended";
  EXPECT_EQ(lids_.calls, 0) << "the LIDs are looked up after the wait";

  auto completed = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->complete_offline_sync(client->connection_generation(), 0);
    co_return true;
  }(client_));
  settle();
  ASSERT_TRUE(client_->offline_sync_done().load());
  ASSERT_EQ(fetches().size(), 1u);
  const auto devices = fetched_devices(0);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0], "100200:2@lid");
  EXPECT_EQ(devices[1], "100200@lid") << "the same user's primary device moves too";
  EXPECT_EQ(devices[2], unknown.to_string()) << "no known LID: the phone-number address";
  EXPECT_FALSE(done->has_value());
  fail_fetch(0);
  ASSERT_TRUE(done->has_value());
  EXPECT_FALSE(done->value().has_value()) << "ensure_sessions' error is passed on";
}

TEST_F(SyncAndEnsureTest, PhoneAndLidFormsOfOneDeviceShareTheLidAddress) {
  lids_.table[std::string(alice2_.user.view())] = "100200";
  client_->offline_sync_done().store(true);
  auto done = start(sync_and_ensure_sessions(establisher(), lids_.lookup(), {alice2_, sync_ensure_jid("100200:2@lid")}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  const auto devices = fetched_devices(0);
  ASSERT_EQ(devices.size(), 1u) << "the two forms are one address";
  EXPECT_EQ(devices[0], "100200:2@lid");
}

TEST_F(SyncAndEnsureTest, AnOfflineDeliveryThatNeverEndsHoldsTheSendForSixtySeconds) {
  ASSERT_FALSE(client_->offline_sync_done().load());
  auto done = start(sync_and_ensure_sessions(establisher(), lids_.lookup(), {alice2_}));
  settle();
  advance(std::chrono::seconds(59));
  EXPECT_TRUE(fetches().empty()) << "still waiting for the offline delivery";
  advance(std::chrono::seconds(1));
  ASSERT_EQ(fetches().size(), 1u) << "the wait gives up after 60 seconds";
  EXPECT_FALSE(done->has_value());
  fail_fetch(0);
  ASSERT_TRUE(done->has_value());
}

}  // namespace
}  // namespace ferrule::client::sessions
