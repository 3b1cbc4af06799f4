// Recording, looking up and converting pairs (the store-backed parts run on
// a real encrypted store file).
#include <gtest/gtest.h>

#include "ferrule/src/client/lid_pn/tests/mapping_fixture.h"

namespace ferrule::client::lid_pn::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(MappingTest, NewPairWritesItsRowOnceAndAKnownStoredPairWritesNothing) {
  add("100200", "15551234567");

  const auto stored = row("100200");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->phone_number, "15551234567");
  EXPECT_EQ(stored->learning_source, "usync");
  EXPECT_EQ(stored->created_at, now_seconds());
  EXPECT_EQ(stored->updated_at, now_seconds());
  EXPECT_TRUE(run(mapping->is_settled_pair("15551234567", "100200")));
  EXPECT_EQ(store->mapping_writes, 1);

  // Known in both directions and recorded as stored: no lock, no write.
  auto hold = mapping->lock().try_lock();
  ASSERT_TRUE(hold);
  add("100200", "15551234567", LearningSource::Pairing);
  EXPECT_EQ(store->mapping_writes, 1);
}

TEST_F(MappingTest, ConflictingPhoneIsReplacedOrReconciledByLearningSource) {
  struct Case {
    LearningSource source;
    bool replaces;
  };
  const Case cases[] = {
      {LearningSource::Usync, true},         {LearningSource::PeerPnMessage, true},
      {LearningSource::BlocklistActive, true}, {LearningSource::Pairing, false},
      {LearningSource::DeviceNotification, false}, {LearningSource::Other, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ferrule::cache::to_text(c.source)));
    const std::string lid = "2000" + std::to_string(n);
    const std::string first = "1555000" + std::to_string(n);
    const std::string second = "1666000" + std::to_string(n);
    ++n;
    reconciles.clear();
    reconcile_with_lock_free.clear();
    add(lid, first);
    add(lid, second, c.source);

    ASSERT_TRUE(by_lid(lid));
    EXPECT_EQ(*by_lid(lid)->phone_number, c.replaces ? second : first);
    EXPECT_EQ(row(lid)->phone_number, c.replaces ? second : first);
    if (c.replaces) {
      EXPECT_TRUE(reconciles.empty());
    } else {
      EXPECT_EQ(reconciles, (std::vector<std::vector<std::string>>{{second}}));
      EXPECT_EQ(reconcile_with_lock_free, std::vector<bool>{true});
    }
  }
}

TEST_F(MappingTest, SecondLidOfAPhoneNumberIsWrittenWithoutMigrating) {
  add("300001", "15550001111");
  ASSERT_TRUE(run(store->put_device_list(device_list("15550001111", 2))));

  add("300002", "15550001111");

  EXPECT_EQ(*by_pn("15550001111")->lid, "300002");
  EXPECT_EQ(*by_lid("300001")->phone_number, "15550001111");
  EXPECT_EQ(row("300002")->phone_number, "15550001111");
  // No migration: the phone number's device list stays where it was.
  EXPECT_TRUE(run(store->get_device_list("15550001111")).value());
  EXPECT_FALSE(run(store->get_device_list("300002")).value());
}

TEST_F(MappingTest, OldSourcesAreLearnedAtTimeZeroAndDoNotDisplaceANewerPair) {
  add("400001", "15552220000");
  for (const auto source : {LearningSource::MigrationSyncOld, LearningSource::BlocklistInactive}) {
    const std::string lid = source == LearningSource::MigrationSyncOld ? "400002" : "400003";
    add(lid, "15552220000", source);
    EXPECT_EQ(by_lid(lid)->created_at, 0);
    EXPECT_EQ(row(lid)->created_at, 0);
    EXPECT_EQ(row(lid)->updated_at, 0);
    EXPECT_EQ(*by_pn("15552220000")->lid, "400001");
  }
}

TEST_F(MappingTest, PairKnownUnderItsLidOnlyIsWrittenBackWithItsOwnTimeAndMigrates) {
  ASSERT_TRUE(run(store->put_lid_mapping({"500001", "15553330000", 123, "peer_lid_message", 123})));
  ASSERT_TRUE(run(mapping->lookup_mapping("500001", true)).value());
  run(mapping->deps().pairs->by_pn().remove("15553330000"));
  ASSERT_TRUE(run(store->put_device_list(device_list("15553330000", 1))));

  add("500001", "15553330000", LearningSource::Pairing);

  const auto entry = by_pn("15553330000");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->created_at, 123);
  EXPECT_EQ(entry->learning_source, LearningSource::PeerLidMessage);
  EXPECT_EQ(store->mapping_writes, 2);
  EXPECT_TRUE(run(mapping->is_persisted("15553330000", "500001")));
  EXPECT_TRUE(run(store->get_device_list("500001")).value());
  EXPECT_TRUE(reconciles.empty());
}

TEST_F(MappingTest, LookupReadsTheStoreOnceThenAnswersFromTheCache) {
  ASSERT_TRUE(run(store->put_lid_mapping({"600001", "15554440000", 55, "not-a-source", 55})));

  const auto first = run(mapping->lookup_mapping("15554440000", false));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(*(*first)->lid, "600001");
  EXPECT_EQ((*first)->learning_source, LearningSource::Other);
  EXPECT_EQ((*first)->created_at, 55);
  EXPECT_FALSE(run(mapping->is_persisted("15554440000", "600001")));

  ASSERT_TRUE(run(store->put_lid_mapping({"600001", "19999999999", 56, "usync", 56})));
  const auto second = run(mapping->lookup_mapping("600001", true));
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(*(*second)->phone_number, "15554440000");

  const auto missing = run(mapping->lookup_mapping("15550000000", false));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(by_pn("15550000000"));
}

TEST_F(MappingTest, AnOlderStoredRowNeverReplacesTheLidsNewerCachedPair) {
  ASSERT_TRUE(run(store->put_lid_mapping({"650001", "15554441111", 5, "usync", 5})));
  store->refuse_mapping_writes = true;
  ASSERT_FALSE(run(mapping->add_mapping("650001", "15554442222", LearningSource::Usync)));

  const auto found = run(mapping->lookup_mapping("15554441111", false));

  ASSERT_TRUE(found && *found);
  EXPECT_EQ(*(*found)->lid, "650001");
  EXPECT_EQ(*by_lid("650001")->phone_number, "15554442222");
}

TEST_F(MappingTest, EntryForJidLooksUpUserAndLidServersOnly) {
  add("700001", "15556660000");
  const auto by_phone = run(mapping->entry_for_jid(jid_of("15556660000", JidServer::Pn, 3)));
  const auto by_lid_jid = run(mapping->entry_for_jid(jid_of("700001", JidServer::Lid)));
  ASSERT_TRUE(by_phone && *by_phone && by_lid_jid && *by_lid_jid);
  EXPECT_EQ(*(*by_phone)->lid, "700001");
  EXPECT_EQ(*(*by_lid_jid)->phone_number, "15556660000");

  // A stored row under the same user text is never read for other servers.
  for (const auto server : {JidServer::Group, JidServer::Newsletter, JidServer::Hosted}) {
    const auto other = run(mapping->entry_for_jid(jid_of("700001", server)));
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
  }
}

TEST_F(MappingTest, CacheOnlyConversionsKeepDeviceAndChooseTheServer) {
  add("800001", "15557770000");
  Jid phone = jid_of("15557770000", JidServer::Pn, 4);
  phone.agent = 1;

  EXPECT_EQ(run(mapping->resolve_lid_jid(phone)).to_string(), [] {
    Jid j = jid_of("800001", JidServer::Lid, 4);
    j.agent = 1;
    return j.to_string();
  }());
  EXPECT_EQ(run(mapping->resolve_lid_jid(jid_of("15557770000", JidServer::Hosted, 99))).to_string(),
            jid_of("800001", JidServer::HostedLid, 99).to_string());
  const Jid group = jid_of("15557770000", JidServer::Group);
  EXPECT_EQ(run(mapping->resolve_lid_jid(group)).to_string(), group.to_string());
  const Jid unknown = jid_of("15550009999", JidServer::Pn, 2);
  EXPECT_EQ(run(mapping->resolve_lid_jid(unknown)).to_string(), unknown.to_string());

  const auto to_phone = run(mapping->cached_counterpart_jid(jid_of("800001", JidServer::Lid, 7)));
  ASSERT_TRUE(to_phone);
  EXPECT_EQ(to_phone->to_string(), jid_of("15557770000", JidServer::Pn, 7).to_string());
  const auto to_lid = run(mapping->cached_counterpart_jid(jid_of("15557770000", JidServer::Pn, 1)));
  ASSERT_TRUE(to_lid);
  EXPECT_EQ(to_lid->to_string(), jid_of("800001", JidServer::Lid, 1).to_string());
  EXPECT_FALSE(run(mapping->cached_counterpart_jid(jid_of("15557770000", JidServer::Hosted))));
}

TEST_F(MappingTest, RefusedRowWriteFailsTheCallKeepsTheCachedPairAndMigratesNothing) {
  store_session(address("15558880000", JidServer::Pn, 0), 9);
  ASSERT_TRUE(run(store->put_device_list(device_list("15558880000", 2))));
  store->refuse_mapping_writes = true;

  const auto added = run(mapping->add_mapping("900001", "15558880000", LearningSource::Usync));

  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(),
            "persisting LID-PN mapping: " + StoreError::validation("mapping write refused").message());
  EXPECT_EQ(*by_pn("15558880000")->lid, "900001");
  EXPECT_FALSE(run(mapping->is_persisted("15558880000", "900001")));
  EXPECT_TRUE(run(store->get_device_list("15558880000")).value());
  EXPECT_EQ(stored_session_tag(address("15558880000", JidServer::Pn, 0)), 9);
  EXPECT_EQ(stored_session_tag(address("900001", JidServer::Lid, 0)), -1);
}

TEST_F(MappingTest, AStaleRowNeverLandsAfterTheNewerPairOfTheSameLid) {
  MappingUpdate older;
  MappingUpdate newer;
  {
    auto hold = run(mapping->lock().lock());
    older = run(mapping->update_cache_entry("910001", "15550000001", LearningSource::Usync));
    clock->advance(2s);
    newer = run(mapping->update_cache_entry("910001", "15550000002", LearningSource::Usync));
  }
  ASSERT_EQ(older.change, MappingUpdate::Change::Written);
  ASSERT_EQ(newer.change, MappingUpdate::Change::Written);

  // The newer pair's write finishes first; the older one comes late.
  ASSERT_TRUE(run(mapping->persist_and_migrate(newer.entry, false)));
  ASSERT_TRUE(run(mapping->persist_and_migrate(older.entry, false)));

  EXPECT_EQ(row("910001")->phone_number, "15550000002");
  EXPECT_FALSE(run(mapping->is_persisted("15550000001", "910001")));
}

}  // namespace
}  // namespace ferrule::client::lid_pn::testing
