// The own sender-key rotations: when a removal discards the key (members
// compared by identity across their phone-number and LID forms), the forced
// rotation of a migration, what a rotation deletes and resets, and the
// durable flush after it.
#include "ferrule/src/client/sender_keys/own_key_rotation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/sender_key_device_cache/client_caches.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::sender_keys {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kRotGroup = "120363555@g.zaravuzu.net";

Jid rot_jid(std::string_view text) { return *Jid::parse(text); }

/// The group's rows in memory, with counters and switchable failures.
struct RotRows final : ferrule::sender_key_device_cache::SenderKeyRows {
  std::map<std::string, bool> rows;
  bool fail_reads = false;
  bool fail_clear = false;
  bool fail_writes = false;
  int reads = 0;
  int clears = 0;
  StoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(std::string) override {
    ++reads;
    if (fail_reads) co_return std::unexpected(StoreError::validation("unreadable"));
    std::vector<SenderKeyDeviceStatus> out;
    for (const auto& [jid, has_key] : rows) out.push_back({jid, has_key});
    co_return out;
  }
  StoreTask<void> set_sender_key_status(std::string, std::vector<SenderKeyDeviceStatus> devices) override {
    if (fail_writes) co_return std::unexpected(StoreError::validation("disk full"));
    for (const auto& d : devices) rows[d.device_jid] = d.has_key;
    co_return StoreResult<void>();
  }
  StoreTask<void> clear_sender_key_devices(std::string) override {
    ++clears;
    if (fail_clear) co_return std::unexpected(StoreError::validation("locked"));
    rows.clear();
    co_return StoreResult<void>();
  }
};

struct OwnKeyRotationTest : ::testing::Test {
  OwnKeyRotationTest() {
    auto built = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ferrule::sender_key_device_cache::install_sender_key_caches(*built, {});
    caches = built;
  }

  /// A host over the fakes: own account 1000:3 / LID 9000:3, pairs from
  /// `pairs` (phone number → LID).
  SenderKeyHost host() {
    SenderKeyHost h;
    h.caches = caches;
    h.rows = rows;
    h.delete_sender_key = [this](std::string name) -> Task<void> {
      deleted.push_back(std::move(name));
      co_return;
    };
    h.own_account = [this] { return own; };
    h.counterpart = [this](std::string user, bool is_lid) -> Task<std::optional<std::string>> {
      for (const auto& [pn, lid] : pairs) {
        if (!is_lid && pn == user) co_return lid;
        if (is_lid && lid == user) co_return pn;
      }
      co_return std::nullopt;
    };
    h.make_durable = [this](std::string label) -> Task<void> {
      flushes.push_back(std::move(label));
      co_return;
    };
    return h;
  }

  void remove(std::vector<RemovedMember> removed) {
    run_task(rotate_sender_key_on_participant_remove(host(), rot_jid(kRotGroup), std::move(removed)));
  }
  [[nodiscard]] bool rotated() const { return !deleted.empty(); }

  std::shared_ptr<const ferrule::cache::ClientCaches> caches;
  std::shared_ptr<RotRows> rows = std::make_shared<RotRows>();
  OwnAccount own{rot_jid("1000:3@u.zaravuzu.net"), rot_jid("9000:3@lid")};
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> deleted;
  std::vector<std::string> flushes;
};

TEST_F(OwnKeyRotationTest, ARotationDeletesBothOwnKeysThenResetsTheTracking) {
  rows->rows = {{"2000@u.zaravuzu.net", true}};
  run_task(rotate_own_sender_key_state(host(), rot_jid(kRotGroup)));
  EXPECT_THAT(deleted, ElementsAre("120363555@g.zaravuzu.net:9000:3@lid.0",
                                   "120363555@g.zaravuzu.net:1000:3@legacy.zaravuzu.net.0"))
      << "the LID's record first, then the phone number's";
  EXPECT_TRUE(rows->rows.empty());
  EXPECT_TRUE(flushes.empty()) << "the flush belongs to the callers";
}

TEST_F(OwnKeyRotationTest, AnAccountWithoutLidDeletesOnlyThePhoneNumbersKey) {
  own.lid.reset();
  run_task(rotate_own_sender_key_state(host(), rot_jid(kRotGroup)));
  EXPECT_THAT(deleted, ElementsAre("120363555@g.zaravuzu.net:1000:3@legacy.zaravuzu.net.0"));
}

TEST_F(OwnKeyRotationTest, AFailedResetIsLoggedAndTheKeysAreStillDeleted) {
  rows->rows = {{"2000@u.zaravuzu.net", true}};
  rows->fail_clear = true;
  rows->fail_reads = true;
  testkit::support::LogCapture log("ferrule::client::sender_keys");
  run_task(rotate_own_sender_key_state(host(), rot_jid(kRotGroup)));
  EXPECT_EQ(deleted.size(), 2u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("rotate_own_sender_key_state: reset failed for id#"));
  EXPECT_THAT(log.lines()[0], HasSubstr("fallback read failed"));
}

TEST_F(OwnKeyRotationTest, ARemovalNamingNobodyReadsNothingAndKeepsTheKey) {
  rows->rows = {{"2000@u.zaravuzu.net", true}};
  remove({});
  EXPECT_EQ(rows->reads, 0);
  EXPECT_FALSE(rotated());
  EXPECT_TRUE(flushes.empty());
}

// Which removals discard the key. Rows hold the key unless listed as false.
TEST_F(OwnKeyRotationTest, ARemovalRotatesOnlyWhenARemovedMemberHoldsTheKey) {
  struct Case {
    const char* what;
    std::map<std::string, bool> rows;
    std::vector<RemovedMember> removed;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool rotates;
  };
  const std::vector<Case> cases = {
      {"a removed member's device holds the key", {{"2000:4@u.zaravuzu.net", true}},
       {{rot_jid("2000@u.zaravuzu.net"), {}}}, {}, true},
      {"only the user part counts (device and server differ)", {{"2000:7@hosted", true}},
       {{rot_jid("2000:2@u.zaravuzu.net"), {}}}, {}, true},
      {"the removed member's devices do not hold the key", {{"2000@u.zaravuzu.net", false}, {"3000@u.zaravuzu.net", true}},
       {{rot_jid("2000@u.zaravuzu.net"), {}}}, {}, false},
      {"another member holds the key", {{"3000@u.zaravuzu.net", true}}, {{rot_jid("2000@u.zaravuzu.net"), {}}}, {},
       false},
      {"a malformed row is skipped, another row matches", {{"not a jid@@", true}, {"2000:1@u.zaravuzu.net", true}},
       {{rot_jid("2000@u.zaravuzu.net"), {}}}, {}, true},
      {"keys held under the LID, the change names the phone number", {{"8200:1@lid", true}},
       {{rot_jid("2000@u.zaravuzu.net"), {}}}, {{"2000", "8200"}}, true},
      {"keys held under the phone number, the change names the LID", {{"2000:2@u.zaravuzu.net", true}},
       {{rot_jid("8200@lid"), {}}}, {{"2000", "8200"}}, true},
      {"the change names the LID with its phone number, no pair known", {{"2000@u.zaravuzu.net", true}},
       {{rot_jid("8200@lid"), rot_jid("2000@u.zaravuzu.net")}}, {}, true},
      {"the other form is known and holds nothing", {{"8300@lid", true}, {"8200@lid", false}},
       {{rot_jid("2000@u.zaravuzu.net"), {}}}, {{"2000", "8200"}}, false},
      {"the other form is unknown while keys are tracked in it", {{"8300@lid", true}},
       {{rot_jid("2000@u.zaravuzu.net"), {}}}, {}, true},
      {"the other form is unknown but every holder is in the named form", {{"3000@u.zaravuzu.net", true}},
       {{rot_jid("2000@u.zaravuzu.net"), {}}}, {}, false},
  };
  for (const Case& c : cases) {
    rows = std::make_shared<RotRows>();
    rows->rows = c.rows;
    pairs = c.pairs;
    deleted.clear();
    flushes.clear();
    remove(c.removed);
    EXPECT_EQ(rotated(), c.rotates) << c.what;
    if (c.rotates) {
      EXPECT_THAT(flushes, ElementsAre(kRemoveFlushLabel)) << c.what;
      EXPECT_EQ(rows->clears, 1) << c.what;
    } else {
      EXPECT_TRUE(flushes.empty()) << c.what;
      EXPECT_EQ(rows->clears, 0) << c.what;
    }
  }
}

TEST_F(OwnKeyRotationTest, AnUnreadableTrackingRotatesConservativelyAfterAWarning) {
  rows->fail_reads = true;
  testkit::support::LogCapture log("ferrule::client::sender_keys");
  remove({{rot_jid("2000@u.zaravuzu.net"), {}}});
  EXPECT_TRUE(rotated());
  EXPECT_THAT(flushes, ElementsAre("rotate_on_participant_remove"));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_THAT(log.lines()[0], HasSubstr("rotate_sender_key_on_participant_remove: read failed for id#"));
  EXPECT_THAT(log.lines()[0], HasSubstr(" — rotating conservatively"));
}

TEST_F(OwnKeyRotationTest, AMigrationAlwaysRotatesAndFlushes) {
  rows->rows = {{"3000@u.zaravuzu.net", false}};
  run_task(force_rotate_own_sender_key(host(), rot_jid(kRotGroup)));
  EXPECT_EQ(deleted.size(), 2u);
  EXPECT_EQ(rows->reads, 0) << "no decision to read for";
  EXPECT_THAT(flushes, ElementsAre("force_rotate_own_sender_key"));
}

TEST_F(OwnKeyRotationTest, TheRotationHoldsTheGroupsChatLockAndFlushesAfterReleasingIt) {
  rows->rows = {{"2000@u.zaravuzu.net", true}};
  bool lock_free_at_flush = false;
  auto h = host();
  h.make_durable = [this, &lock_free_at_flush](std::string) -> Task<void> {
    // Someone else can take the lock now: it was released before the flush.
    auto locking = ferrule::cache::lock_entry(caches->chat_locks, rot_jid(kRotGroup));
    auto held = co_await std::move(locking);
    lock_free_at_flush = true;
  };
  h.delete_sender_key = [this](std::string name) -> Task<void> {
    auto finding = ferrule::cache::lock_object(caches->chat_locks, rot_jid(kRotGroup));
    auto object = co_await std::move(finding);
    EXPECT_FALSE(object->try_lock().has_value()) << "the chat lock is held while the key is deleted";
    deleted.push_back(std::move(name));
  };
  run_task(rotate_sender_key_on_participant_remove(h, rot_jid(kRotGroup), {{rot_jid("2000@u.zaravuzu.net"), {}}}));
  EXPECT_EQ(deleted.size(), 2u);
  EXPECT_TRUE(lock_free_at_flush);
}

TEST_F(OwnKeyRotationTest, MarkingThroughTheHostLeavesTheOwnDevicesOut) {
  ASSERT_TRUE(run_task(mark_devices(host(), kRotGroup,
                                    {rot_jid("1000:5@u.zaravuzu.net"), rot_jid("9000:2@lid"), rot_jid("2000:1@u.zaravuzu.net")},
                                    true, true)));
  EXPECT_EQ(rows->rows.size(), 1u);
  EXPECT_TRUE(rows->rows.at("2000:1@u.zaravuzu.net"));
}

}  // namespace
}  // namespace ferrule::client::sender_keys
