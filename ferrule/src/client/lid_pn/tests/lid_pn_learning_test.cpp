// Learning pairs from messages and batches, persisting them in background
// tasks, the batch migration with the trusted-contact token, the usync
// reconcile of deferred claims, the migration sync's own-account gate and
// the deduplicated LID refresh.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/lid_pn/tests/mapping_fixture.h"

namespace ferrule::client::lid_pn::testing {
namespace {

using ferrule::ferrobase::store_backend::TcTokenEntry;

class LearningTest : public MappingTest {
 protected:
  void learn(const std::string& lid, const std::string& phone, LearningSource source, bool in_memory_only = false) {
    run(mapping->learn_from_message(lid, phone, source, in_memory_only));
  }
  void spawn_on_io(ferrule::ferrobase::support::Task<void> task) {
    boost::asio::co_spawn(io, std::move(task), ferrule::ferrobase::support::log_stray_exception("learning test"));
  }
};

TEST_F(LearningTest, MessagePairIsPersistedAndMigratedInTheBackground) {
  ASSERT_TRUE(run(store->put_device_list(device_list("15551234567", 2))));
  learn("100200", "15551234567", LearningSource::PeerPnMessage);

  // Cached at once; the row and the move wait for the background task.
  ASSERT_TRUE(by_pn("15551234567"));
  EXPECT_EQ(*by_pn("15551234567")->lid, "100200");
  EXPECT_FALSE(row("100200"));
  ASSERT_EQ(spawned.size(), 1U);
  // Seen again before the first persist ran: the existing entry again.
  learn("100200", "15551234567", LearningSource::PeerLidMessage);
  ASSERT_EQ(spawned.size(), 2U);
  run_spawned();

  const auto stored = row("100200");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->learning_source, "peer_pn_message") << "the first sighting's source is kept";
  EXPECT_TRUE(run(mapping->is_settled_pair("15551234567", "100200")));
  EXPECT_FALSE(*run(store->get_device_list("15551234567")));
  const auto moved = *run(store->get_device_list("100200"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->devices.size(), 2U);

  // Settled now: nothing is decided, nothing spawned.
  learn("100200", "15551234567", LearningSource::PeerPnMessage);
  EXPECT_TRUE(spawned.empty());
}

TEST_F(LearningTest, InMemoryOnlyPairIsPersistedWithItsFirstSourceAtTheNextSighting) {
  learn("100200", "15551234567", LearningSource::RecipientLatestLid, true);
  EXPECT_TRUE(spawned.empty());
  EXPECT_FALSE(run(mapping->is_persisted("15551234567", "100200")));
  const auto first_time = by_pn("15551234567")->created_at;

  clock->advance(std::chrono::seconds(30));
  learn("100200", "15551234567", LearningSource::Usync);
  ASSERT_EQ(spawned.size(), 1U);
  run_spawned();
  const auto stored = row("100200");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->learning_source, "recipient_latest_lid");
  EXPECT_EQ(stored->created_at, first_time);
  EXPECT_TRUE(run(mapping->is_persisted("15551234567", "100200")));
}

TEST_F(LearningTest, BatchDecidesTheLastPairOfAPhoneNumberAndStoresOnce) {
  run(mapping->add_mappings({{"L1", "P"}, {"L2", "P"}, {"L3", "Q"}}, LearningSource::Other, false));
  EXPECT_EQ(*by_pn("P")->lid, "L2");
  EXPECT_FALSE(by_lid("L1")) << "only the last pair of P is decided";
  ASSERT_EQ(spawned.size(), 1U);
  run_spawned();
  EXPECT_EQ(store->batch_writes, 1);
  EXPECT_EQ(store->mapping_writes, 0);
  ASSERT_TRUE(row("L2"));
  ASSERT_TRUE(row("L3"));
  EXPECT_FALSE(row("L1"));
  EXPECT_TRUE(run(mapping->is_settled_pair("P", "L2")));
  EXPECT_TRUE(run(mapping->is_settled_pair("Q", "L3")));
}

TEST_F(LearningTest, InMemoryBatchStoresNothingButStillReconcilesDeferredNumbers) {
  add("L1", "A");
  run(mapping->add_mappings({{"L1", "B"}, {"L9", "C"}}, LearningSource::DeviceNotification, true));
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(store->batch_writes, 0);
  ASSERT_EQ(reconciles.size(), 1U);
  EXPECT_EQ(reconciles[0], std::vector<std::string>{"B"});
  EXPECT_EQ(*by_lid("L1")->phone_number, "A") << "a deferred claim writes nothing";
  ASSERT_TRUE(by_pn("C"));
  EXPECT_FALSE(run(mapping->is_persisted("C", "L9")));
}

TEST_F(LearningTest, RefusedBatchWriteMarksAndMigratesNothing) {
  ASSERT_TRUE(run(store->put_device_list(device_list("P", 1))));
  auto outcome = run(mapping->upsert_batch({{"L", "P"}}, LearningSource::Usync));
  ASSERT_EQ(outcome.applied.size(), 1U);
  EXPECT_EQ(outcome.migrate, std::vector<bool>{true});
  store->refuse_mapping_writes = true;
  auto written = run(mapping->persist_batch(outcome.applied));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("persisting LID-PN mapping batch: ")) << written.error().message();
  EXPECT_FALSE(run(mapping->is_persisted("P", "L")));

  // Through the background task: the failure ends it before any move.
  mapping->start_batch_work(std::move(outcome), false);
  run_spawned();
  EXPECT_TRUE(*run(store->get_device_list("P")));
  EXPECT_FALSE(*run(store->get_device_list("L")));
}

TEST_F(LearningTest, BatchMigrationMovesTheTrustedContactTokenWithoutItsSenderTime) {
  const ferrule::ferrobase::binary::Bytes token{1, 2, 3};
  ASSERT_TRUE(run(store->put_tc_token("P1", TcTokenEntry{token, 1'700'000'100, 1'700'000'200})));
  ASSERT_TRUE(run(store->put_tc_token("P2", TcTokenEntry{token, 1'700'000'100, std::nullopt})));
  ASSERT_TRUE(run(store->put_device_list(device_list("P2", 1))));
  const std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry> rows{{"L1", "P1", 5, "usync", 5},
                                                                               {"L2", "P2", 5, "usync", 5}};
  mapping->start_migrate_batch(rows, {true, false});
  ASSERT_EQ(spawned.size(), 1U);
  EXPECT_TRUE(*run(store->get_tc_token("P1"))) << "nothing moves before the task runs";
  run_spawned();

  const auto moved = *run(store->get_tc_token("L1"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->token, token);
  EXPECT_EQ(moved->token_timestamp, 1'700'000'100);
  EXPECT_FALSE(moved->sender_timestamp);
  EXPECT_FALSE(*run(store->get_tc_token("P1")));
  // The row without its flag: no registry, Signal or token step.
  EXPECT_TRUE(*run(store->get_tc_token("P2")));
  EXPECT_FALSE(*run(store->get_tc_token("L2")));
  EXPECT_TRUE(*run(store->get_device_list("P2")));
}

TEST_F(LearningTest, DeferredClaimIsSettledByTheUsyncAnswerForTheAskedNumberOnly) {
  use_own_reconcile();
  add("L", "A");
  learn("L", "B", LearningSource::DeviceNotification);
  EXPECT_EQ(*by_lid("L")->phone_number, "A");
  ASSERT_EQ(spawned.size(), 1U);
  lid_answer = {{"L", "B"}, {"L7", "Z"}};
  run_spawned();

  ASSERT_EQ(lid_queries.size(), 1U);
  ASSERT_EQ(lid_queries[0].size(), 1U);
  EXPECT_EQ(lid_queries[0][0].user.view(), "B");
  EXPECT_EQ(lid_queries[0][0].server, JidServer::Pn);
  const auto entry = by_lid("L");
  EXPECT_EQ(*entry->phone_number, "B");
  EXPECT_EQ(entry->learning_source, LearningSource::Usync);
  EXPECT_TRUE(run(mapping->is_settled_pair("B", "L")));
  EXPECT_FALSE(by_pn("Z")) << "a number nobody asked about is not learned from the answer";
}

TEST_F(LearningTest, FailedReconcileQueryChangesNothing) {
  add("L", "A");
  lid_query_error = "timed out";
  run(mapping->reconcile_by_usync({jid_of("B", JidServer::Pn)}));
  EXPECT_EQ(lid_queries.size(), 1U);
  EXPECT_EQ(*by_lid("L")->phone_number, "A");
  EXPECT_FALSE(by_pn("B"));
}

TEST_F(LearningTest, MigrationSyncIsAcceptedOnlyFromTheOwnAccountByUserAndServer) {
  struct Case {
    const char* name;
    Jid sender;
    bool accepted;
  };
  // The own digits on another server are another user.
  const Case cases[] = {
      {"own phone-number device", jid_of("15550001", JidServer::Pn, 0), true},
      {"own LID device", jid_of("900001", JidServer::Lid, 3), true},
      {"own phone digits on the LID server", jid_of("15550001", JidServer::Lid), false},
      {"own LID digits on the user server", jid_of("900001", JidServer::Pn), false},
      {"own phone digits on the hosted server", jid_of("15550001", JidServer::Hosted), false},
      {"another user", jid_of("15559999", JidServer::Pn), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string lid = "SL" + std::to_string(n);
    const std::string phone = "SP" + std::to_string(n++);
    const bool accepted =
        run(mapping->learn_from_migration_sync(c.sender, {{lid, phone}}, LearningSource::MigrationSyncLatest));
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(static_cast<bool>(by_pn(phone)), c.accepted) << c.name;
  }
  run_spawned();
  EXPECT_TRUE(row("SL0"));
  EXPECT_FALSE(row("SL2"));
}

TEST_F(LearningTest, MigrationSyncFromAnOwnDeviceKnownThroughTheMappingIsAccepted) {
  // The account's LID is not known to the device record here; the cached
  // pair ties the sender's LID to the own phone number.
  own_lid = jid_of("", JidServer::Lid);
  add("900001", "15550001");
  EXPECT_TRUE(run(mapping->learn_from_migration_sync(jid_of("900001", JidServer::Lid, 2), {{"XL", "XP"}},
                                                     LearningSource::MigrationSyncOld)));
  EXPECT_EQ(by_lid("XL")->created_at, 0) << "old sync pairs are learned at time 0";
}

TEST_F(LearningTest, LidRefreshFindsThePhoneNumberAndRunsOncePerGenerationAndNumber) {
  add("L1", "P1");
  {
    auto gate = run(query_gate.lock());
    spawn_on_io(mapping->refresh_lid(jid_of("L1", JidServer::Lid, 4)));
    spawn_on_io(mapping->refresh_lid(jid_of("P1", JidServer::Pn)));
    io.restart();
    io.poll();
    EXPECT_EQ(lid_queries.size(), 1U) << "the second refresh of the same number waits for nothing and ends";
    EXPECT_EQ(mapping->refreshes_in_flight(), 1U);
    // A new connection does not wait for a refresh left from the old one.
    generation = 2;
    spawn_on_io(mapping->refresh_lid(jid_of("P1", JidServer::Pn)));
    io.restart();
    io.poll();
    EXPECT_EQ(lid_queries.size(), 2U);
  }
  io.restart();
  io.run();
  EXPECT_EQ(mapping->refreshes_in_flight(), 0U);
  ASSERT_EQ(lid_queries[0].size(), 1U);
  EXPECT_EQ(lid_queries[0][0].user.view(), "P1");
  EXPECT_EQ(lid_queries[0][0].server, JidServer::Pn);
  EXPECT_EQ(lid_queries[0][0].device, 0);

  // After the first ended, the same number is refreshed again.
  run(mapping->refresh_lid(jid_of("P1", JidServer::Pn)));
  EXPECT_EQ(lid_queries.size(), 3U);
}

TEST_F(LearningTest, LidRefreshOfHostedAndUnknownJids) {
  add("L1", "P1");
  run(mapping->refresh_lid(jid_of("L1", JidServer::HostedLid)));
  ASSERT_EQ(lid_queries.size(), 1U);
  EXPECT_EQ(lid_queries[0][0].server, JidServer::Hosted);
  EXPECT_EQ(lid_queries[0][0].user.view(), "P1");

  for (const auto server : {JidServer::Group, JidServer::Broadcast, JidServer::Newsletter}) {
    run(mapping->refresh_lid(jid_of("120363", server)));
  }
  run(mapping->refresh_lid(jid_of("L-unknown", JidServer::Lid)));
  EXPECT_EQ(lid_queries.size(), 1U);
}

TEST_F(LearningTest, SignalMigrationReportsWhetherASessionMoved) {
  EXPECT_FALSE(run(mapping->migrate_signal_state("P", "L"))) << "no Signal state at all";
  store_session(address("P", JidServer::Hosted, 1), 7);
  EXPECT_TRUE(run(mapping->migrate_signal_state("P", "L")));
  EXPECT_EQ(stored_session_tag(address("L", JidServer::HostedLid, 1)), 7);
  EXPECT_EQ(stored_session_tag(address("P", JidServer::Hosted, 1)), -1);
}

TEST_F(LearningTest, RecipientIsAddressedByLidOnlyWhenLidAddressingIsOn) {
  add("L1", "P1");
  struct Case {
    const char* name;
    bool lid_addressing;
    Jid recipient;
    Jid expected;
  };
  const Case cases[] = {
      {"off: a known LID goes to its phone number, device dropped", false, jid_of("L1", JidServer::Lid, 5),
       jid_of("P1", JidServer::Pn, 0)},
      {"off: an unknown LID stays, device dropped", false, jid_of("L9", JidServer::Lid, 5),
       jid_of("L9", JidServer::Lid, 0)},
      {"off: a phone number stays bare", false, jid_of("P1", JidServer::Pn, 2), jid_of("P1", JidServer::Pn, 0)},
      {"on: a known phone number goes to its LID, device kept", true, jid_of("P1", JidServer::Pn, 3),
       jid_of("L1", JidServer::Lid, 3)},
      {"on: hosted goes to the hosted LID server", true, jid_of("P1", JidServer::Hosted, 99),
       jid_of("L1", JidServer::HostedLid, 99)},
      {"on: an unknown phone number stays", true, jid_of("P9", JidServer::Pn, 3), jid_of("P9", JidServer::Pn, 3)},
      {"on: a group stays", true, jid_of("120363", JidServer::Group), jid_of("120363", JidServer::Group)},
  };
  for (const auto& c : cases) {
    lid_addressing = c.lid_addressing;
    const Jid got = run(mapping->resolve_recipient_jid(c.recipient));
    EXPECT_EQ(got.to_string(), c.expected.to_string()) << c.name;
  }
}

TEST_F(LearningTest, LookupByPhoneTakesTheNewestRowAndAFailedReadCachesNothing) {
  ASSERT_TRUE(run(store->put_lid_mapping({"L1", "P", 10, "usync", 10})));
  ASSERT_TRUE(run(store->put_lid_mapping({"L2", "P", 20, "peer_pn_message", 20})));
  const auto found = run(mapping->lookup_mapping("P", false));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(*(*found)->lid, "L2");
  EXPECT_EQ(*by_pn("P")->lid, "L2");

  store->refuse_mapping_lookups = true;
  for (const bool is_lid : {true, false}) {
    const auto failed = run(mapping->lookup_mapping(is_lid ? "L9" : "P9", is_lid));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), LidPnError::Kind::Read);
  }
  EXPECT_FALSE(by_lid("L9"));
  EXPECT_FALSE(by_pn("P9"));
}

}  // namespace
}  // namespace ferrule::client::lid_pn::testing
