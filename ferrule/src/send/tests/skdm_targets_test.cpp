#include "ferrule/src/send/skdm_targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::send {
namespace {

using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;

Jid st_jid(std::string_view text) { return *Jid::parse(text); }

const Jid kStGroup = st_jid("120363@g.zaravuzu.net");
constexpr const char* kStGroupText = "120363@g.zaravuzu.net";
// The sending device: the account's device 3; device 1 is its second device.
const Jid kStOwn = st_jid("1000:3@u.zaravuzu.net");

// A store of sender_key_devices rows with a read counter; `fail` makes reads fail.
struct StRows {
  std::shared_ptr<std::vector<SenderKeyDeviceStatus>> rows = std::make_shared<std::vector<SenderKeyDeviceStatus>>();
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<bool> fail = std::make_shared<bool>(false);
  SenderKeyRowReader reader() const {
    return [rows = rows, reads = reads, fail = fail](std::string) -> Task<StoreResult<std::vector<SenderKeyDeviceStatus>>> {
      reads->fetch_add(1);
      if (*fail) co_return std::unexpected(StoreError::validation("disk I/O error"));
      co_return *rows;
    };
  }
  void holds(std::initializer_list<const char*> jids) {
    for (const char* j : jids) rows->push_back({j, true});
  }
};

// The group's devices, as the cached group resolution hands them out: one
// shared list object until it is replaced.
struct StDevices {
  SharedDevices current;
  std::shared_ptr<int> resolutions = std::make_shared<int>(0);
  std::shared_ptr<bool> fail = std::make_shared<bool>(false);
  explicit StDevices(std::vector<Jid> devices) : current(std::make_shared<const std::vector<Jid>>(std::move(devices))) {}
  DeviceResolver resolver() const {
    return [list = current, n = resolutions, fail = fail]() -> Task<std::expected<SharedDevices, GeneralError>> {
      ++*n;
      if (*fail) co_return std::unexpected(GeneralError::msg("device registry kept changing"));
      co_return list;
    };
  }
};

struct SkdmTargetsTest : ::testing::Test {
  std::shared_ptr<SenderKeyCaches> shared_caches = std::make_shared<SenderKeyCaches>();
  SenderKeyCaches& caches = *shared_caches;
  StRows store;
  SkdmSources sources() {
    SkdmSources s;
    s.caches = shared_caches;
    s.load_record = sender_key_loader(store.reader());
    s.own_account = [] { return OwnAccountJids{st_jid("1000@u.zaravuzu.net"), st_jid("2000@lid")}; };
    return s;
  }
  std::optional<SkdmTargets> resolve(const StDevices& devices, Jid own = kStOwn, SkdmSources s = {}) {
    if (!s.caches) s = sources();
    return run_task(resolve_skdm_targets(s, kStGroupText, kStGroup, std::move(own), devices.resolver()));
  }
  std::uint64_t stat(std::atomic<std::uint64_t> sender_key_device_cache::SkdmStats::*counter) {
    return (caches.stats().*counter).load();
  }
  // What the send pipeline does after a distribution: the rows are written
  // and the group's record dropped.
  void record_holders(std::initializer_list<const char*> jids) {
    store.holds(jids);
    run_task(sender_key_device_cache::invalidate_group(caches.sender_key_devices(), kStGroupText));
  }
};

using Stats = sender_key_device_cache::SkdmStats;

std::vector<std::string> st_texts(const std::vector<Jid>& jids) {
  std::vector<std::string> out;
  for (const Jid& j : jids) out.push_back(j.to_string());
  return out;
}

TEST_F(SkdmTargetsTest, AnUnchangedGroupIsAMemoHitWithTheSameDeviceList) {
  store.holds({"1000@u.zaravuzu.net", "1000:1@u.zaravuzu.net", "3000@u.zaravuzu.net"});
  const StDevices devices({st_jid("1000:1@u.zaravuzu.net"), st_jid("3000@u.zaravuzu.net")});
  const auto first = resolve(devices);
  const auto second = resolve(devices);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->targets.empty());
  EXPECT_EQ(second->devices, devices.current);  // the same list object
  EXPECT_TRUE(second->targets.empty());
  EXPECT_EQ(stat(&Stats::skdm_cache_miss), 1u);
  EXPECT_EQ(stat(&Stats::skdm_cache_hit), 1u);
  EXPECT_EQ(store.reads->load(), 1);
}

TEST_F(SkdmTargetsTest, OtherUsersDevicesAreNotMemoisedUntilTheSendRecordsThem) {
  // Another participant's devices 0 and 1 lack the key.
  store.holds({"1000@u.zaravuzu.net", "1000:1@u.zaravuzu.net"});
  const StDevices devices({st_jid("3000@u.zaravuzu.net"), st_jid("3000:1@u.zaravuzu.net"), st_jid("1000:1@u.zaravuzu.net")});
  const auto first = resolve(devices);
  ASSERT_TRUE(first);
  EXPECT_THAT(st_texts(first->targets), testing::ElementsAre("3000@u.zaravuzu.net", "3000:1@u.zaravuzu.net"));
  EXPECT_EQ(stat(&Stats::skdm_cache_not_stored), 1u);
  EXPECT_FALSE(run_task(caches.skdm_target_cache().get(kStGroup)).has_value());

  record_holders({"3000@u.zaravuzu.net", "3000:1@u.zaravuzu.net"});
  const auto after = resolve(devices);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->targets.empty());
  EXPECT_TRUE(run_task(caches.skdm_target_cache().get(kStGroup)).has_value());
  EXPECT_EQ(resolve(devices)->targets.size(), 0u);
  EXPECT_EQ(stat(&Stats::skdm_cache_hit), 1u);
}

TEST_F(SkdmTargetsTest, OnlyTheOwnSecondDeviceLackingTheKeyIsMemoised) {
  store.holds({"3000@u.zaravuzu.net"});
  const StDevices devices({st_jid("3000@u.zaravuzu.net"), st_jid("1000:1@u.zaravuzu.net")});
  const auto first = resolve(devices);
  ASSERT_TRUE(first);
  EXPECT_THAT(st_texts(first->targets), testing::ElementsAre("1000:1@u.zaravuzu.net"));
  EXPECT_EQ(stat(&Stats::skdm_cache_not_stored), 0u);
  const auto second = resolve(devices);
  EXPECT_THAT(st_texts(second->targets), testing::ElementsAre("1000:1@u.zaravuzu.net"));
  EXPECT_EQ(stat(&Stats::skdm_cache_hit), 1u);
}

TEST(SkdmCollect, ExcludesHostedDevicesTheSenderAndKeyHolders) {
  std::vector<SenderKeyDeviceStatus> rows = {{"3000@u.zaravuzu.net", true}, {"3000:2@u.zaravuzu.net", true},
                                             {"4000@u.zaravuzu.net", false}, {"4000:1@u.zaravuzu.net", true}};
  const auto record = sender_key_device_cache::load(rows);
  const std::vector<Jid> devices = {
      st_jid("3000@u.zaravuzu.net"),   // holds the key
      st_jid("3000:2@u.zaravuzu.net"), // holds the key
      st_jid("3000:99@u.zaravuzu.net"),// hosted device number
      st_jid("5000@hosted"),           // hosted server
      st_jid("5000:4@hosted.lid"),     // hosted LID server
      kStOwn,                          // the sender, not recorded
      st_jid("4000@u.zaravuzu.net"),   // device 0 without the key
      st_jid("4000:1@u.zaravuzu.net"), // recorded with the key, but device 0 lacks it
      st_jid("6000:7@lid"),            // not recorded
  };
  EXPECT_THAT(st_texts(collect_skdm_targets(kStGroupText, devices, *record, kStOwn)),
              testing::ElementsAre("4000@u.zaravuzu.net", "4000:1@u.zaravuzu.net", "6000:7@lid"));
}

TEST(SkdmOwnJid, AgentCountsOnlyOutsideTheUserLidAndHostedServers) {
  struct Case {
    const char* a;
    const char* b;
    std::uint8_t b_agent;
    bool same;
  };
  const Case cases[] = {
      {"1000:3@u.zaravuzu.net", "1000:3@u.zaravuzu.net", 1, true},
      {"1000:3@lid", "1000:3@lid", 2, true},
      {"1000:3@hosted", "1000:3@hosted", 2, true},
      {"77@bot", "77@bot", 5, false},
      {"1000:3@u.zaravuzu.net", "1000:4@u.zaravuzu.net", 0, false},
      {"1000:3@u.zaravuzu.net", "1000:3@lid", 0, false},
      {"1000:3@u.zaravuzu.net", "1001:3@u.zaravuzu.net", 0, false},
  };
  for (const Case& c : cases) {
    Jid b = st_jid(c.b);
    b.agent = c.b_agent;
    EXPECT_EQ(same_own_jid(st_jid(c.a), b), c.same) << c.a << " " << c.b;
  }
}

TEST_F(SkdmTargetsTest, AnOwnJidDifferingByItsDeviceIsRejectedButNotByItsAgent) {
  store.holds({"3000@u.zaravuzu.net"});
  const StDevices devices({st_jid("3000@u.zaravuzu.net")});
  (void)resolve(devices);
  Jid other_agent = kStOwn;
  other_agent.agent = 1;
  (void)resolve(devices, other_agent);
  EXPECT_EQ(stat(&Stats::skdm_cache_hit), 1u);
  (void)resolve(devices, st_jid("1000:4@u.zaravuzu.net"));
  EXPECT_EQ(stat(&Stats::skdm_cache_own_jid_changed), 1u);
}

TEST_F(SkdmTargetsTest, AFailedResolutionIsCountedLoggedAndKeepsTheRecordCached) {
  testkit::support::LogCapture log("ferrule::send");
  StDevices devices({st_jid("3000@u.zaravuzu.net")});
  *devices.fail = true;
  EXPECT_FALSE(resolve(devices).has_value());
  EXPECT_EQ(stat(&Stats::skdm_resolve_failed), 1u);
  EXPECT_FALSE(run_task(caches.skdm_target_cache().get(kStGroup)).has_value());
  EXPECT_TRUE(run_task(caches.sender_key_devices().table().get(kStGroupText)).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("warning Failed to resolve devices for SKDM check in id#"));
  EXPECT_THAT(lines[0], testing::HasSubstr("device registry kept changing"));
}

TEST_F(SkdmTargetsTest, WithTheMemosSwitchedOffEveryResolutionComputesAndStoresNothing) {
  const StDevices devices({st_jid("3000@u.zaravuzu.net")});
  SkdmSources off = sources();
  off.device_caches_enabled = false;
  (void)resolve(devices, kStOwn, off);
  (void)resolve(devices, kStOwn, off);
  EXPECT_EQ(stat(&Stats::skdm_cache_bypassed), 2u);
  EXPECT_EQ(stat(&Stats::skdm_cache_miss), 0u);
  EXPECT_EQ(run_task(caches.skdm_target_cache().entry_count()), 0u);
}

TEST_F(SkdmTargetsTest, AForgetBetweenSendsChangesTheVersionAndTheDeviceIsATargetAgain) {
  store.holds({"3000@u.zaravuzu.net", "3000:1@u.zaravuzu.net"});
  const StDevices devices({st_jid("3000@u.zaravuzu.net"), st_jid("3000:1@u.zaravuzu.net")});
  EXPECT_TRUE(resolve(devices)->targets.empty());
  // A retry marks device 1 as needing a fresh distribution message.
  const std::vector<Jid> forgotten = {st_jid("3000:1@u.zaravuzu.net")};
  run_task(sender_key_device_cache::forget_in_place(caches.sender_key_devices(), kStGroupText, forgotten));
  const auto again = resolve(devices);
  EXPECT_EQ(stat(&Stats::skdm_cache_version_changed), 1u);
  EXPECT_THAT(st_texts(again->targets), testing::ElementsAre("3000:1@u.zaravuzu.net"));
}

TEST_F(SkdmTargetsTest, ADeviceChangeGivesANewDeviceListAndANewDeviceBecomesATarget) {
  store.holds({"3000@u.zaravuzu.net"});
  const StDevices before({st_jid("3000@u.zaravuzu.net")});
  EXPECT_TRUE(resolve(before)->targets.empty());
  // The participant added device 2: the group resolution hands out a new list.
  const StDevices after({st_jid("3000@u.zaravuzu.net"), st_jid("3000:2@u.zaravuzu.net")});
  const auto changed = resolve(after);
  EXPECT_EQ(stat(&Stats::skdm_cache_devices_changed), 1u);
  EXPECT_EQ(changed->devices, after.current);
  EXPECT_THAT(st_texts(changed->targets), testing::ElementsAre("3000:2@u.zaravuzu.net"));
  // A removed device drops the record: the next resolution sees a new one.
  run_task(sender_key_device_cache::forget_devices(caches.sender_key_devices(), "3000", 0));
  (void)resolve(after);
  EXPECT_EQ(store.reads->load(), 2);
}

TEST_F(SkdmTargetsTest, AFailedStoreReadIsOneWarningAndAnEmptyCachedRecord) {
  testkit::support::LogCapture log("ferrule::send");
  *store.fail = true;
  const StDevices devices({st_jid("3000@u.zaravuzu.net")});
  EXPECT_THAT(st_texts(resolve(devices)->targets), testing::ElementsAre("3000@u.zaravuzu.net"));
  (void)resolve(devices);
  EXPECT_EQ(store.reads->load(), 1);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("warning Failed to read sender key devices for id#"));
}

TEST(SkdmAllOwnUser, NeedsAnOwnJidAndEveryTargetOfTheOwnUsers) {
  const std::vector<Jid> own_devices = {st_jid("1000:1@u.zaravuzu.net"), st_jid("2000:2@lid")};
  const auto pn = std::optional<Jid>(st_jid("1000@u.zaravuzu.net"));
  const auto lid = std::optional<Jid>(st_jid("2000@lid"));
  EXPECT_TRUE(device_list::all_own_user(own_devices, pn, lid));
  EXPECT_FALSE(device_list::all_own_user(own_devices, pn, std::nullopt));
  EXPECT_FALSE(device_list::all_own_user(own_devices, std::nullopt, std::nullopt));
  EXPECT_FALSE(device_list::all_own_user({}, pn, lid));
}

}  // namespace
}  // namespace ferrule::send
