#include "ferrule/src/sender_key_device_cache/sender_key_tracking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::sender_key_device_cache {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;

constexpr const char* kSktGroup = "120363777@g.zaravuzu.net";

Jid skt_jid(std::string_view text) { return *Jid::parse(text); }

// One group's rows in memory, keyed by device JID text.
struct SktRows final : SenderKeyRows {
  std::map<std::string, bool> rows;
  bool fail_writes = false;
  bool fail_clear = false;
  bool fail_reads = false;
  int reads = 0;
  int writes = 0;
  StoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(std::string) override {
    ++reads;
    if (fail_reads) co_return std::unexpected(StoreError::validation("unreadable"));
    std::vector<SenderKeyDeviceStatus> out;
    for (const auto& [jid, has_key] : rows) out.push_back({jid, has_key});
    co_return out;
  }
  StoreTask<void> set_sender_key_status(std::string, std::vector<SenderKeyDeviceStatus> devices) override {
    ++writes;
    if (fail_writes) co_return std::unexpected(StoreError::validation("disk full"));
    for (const auto& d : devices) rows[d.device_jid] = d.has_key;
    co_return StoreResult<void>();
  }
  StoreTask<void> clear_sender_key_devices(std::string) override {
    if (fail_clear) co_return std::unexpected(StoreError::validation("locked"));
    rows.clear();
    co_return StoreResult<void>();
  }
};

struct SenderKeyTrackingTest : ::testing::Test {
  std::shared_ptr<SktRows> rows = std::make_shared<SktRows>();
  SenderKeyDeviceCache cache;
  const OwnUsers own{std::string("1000"), std::string("2000")};

  RecordRef lookup() {
    RecordLoader loader = [r = rows](std::string group) -> Task<RecordRef> {
      auto reading = r->get_sender_key_devices(std::move(group));
      auto got = co_await std::move(reading);
      co_return load(*got);
    };
    return run_task(get_or_load(cache, kSktGroup, std::move(loader)));
  }
  StoreResult<void> mark(std::vector<Jid> devices, bool has_key) {
    return run_task(mark_devices(rows, cache, kSktGroup, std::move(devices), has_key, own));
  }
};

TEST_F(SenderKeyTrackingTest, RecordingHoldersLeavesOwnDevicesOutAndDropsTheRecord) {
  const RecordRef before = lookup();
  ASSERT_TRUE(mark({skt_jid("3000@u.zaravuzu.net"), skt_jid("3000:1@u.zaravuzu.net"), skt_jid("1000:1@u.zaravuzu.net"),
                    skt_jid("2000:2@lid")},
                   true));
  EXPECT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows.count("1000:1@u.zaravuzu.net"), 0u);
  const RecordRef after = lookup();
  EXPECT_NE(after, before);
  EXPECT_EQ(rows->reads, 2);
  EXPECT_TRUE(contains(*after, "3000", 1));
  EXPECT_TRUE(before->devices_by_user.empty()) << "an old record is never changed by a reload";
}

TEST_F(SenderKeyTrackingTest, AForgetMarkClearsTheCachedFlagInPlaceAndRaisesTheVersion) {
  rows->rows = {{"3000@u.zaravuzu.net", true}, {"3000:1@u.zaravuzu.net", true}};
  const RecordRef record = lookup();
  ASSERT_TRUE(mark({skt_jid("3000:1@u.zaravuzu.net")}, false));
  EXPECT_FALSE(rows->rows.at("3000:1@u.zaravuzu.net"));
  EXPECT_FALSE(contains(*record, "3000", 1));
  EXPECT_TRUE(contains(*record, "3000", 0));
  EXPECT_EQ(record->version.load(), 1u);
  EXPECT_EQ(lookup(), record);  // still cached, not reloaded
  EXPECT_EQ(rows->reads, 1);
}

TEST_F(SenderKeyTrackingTest, AFailedWriteReturnsTheErrorAndLeavesTheCacheAlone) {
  rows->rows = {{"3000@u.zaravuzu.net", true}, {"3000:1@u.zaravuzu.net", true}};
  const RecordRef record = lookup();
  rows->fail_writes = true;
  EXPECT_FALSE(mark({skt_jid("3000:1@u.zaravuzu.net")}, false));
  EXPECT_FALSE(mark({skt_jid("4000@u.zaravuzu.net")}, true));
  EXPECT_TRUE(contains(*record, "3000", 1));
  EXPECT_EQ(record->version.load(), 0u);
  EXPECT_EQ(lookup(), record);
}

TEST_F(SenderKeyTrackingTest, AResetClearsTheRowsAndDropsTheRecord) {
  rows->rows = {{"3000@u.zaravuzu.net", true}};
  const RecordRef record = lookup();
  EXPECT_TRUE(run_task(reset_sender_key_device_tracking(rows, cache, kSktGroup)));
  EXPECT_TRUE(rows->rows.empty());
  EXPECT_NE(lookup(), record);
}

TEST_F(SenderKeyTrackingTest, AResetWhoseClearFailsMarksEveryRowColdAndWarns) {
  rows->rows = {{"3000@u.zaravuzu.net", true}, {"3000:1@u.zaravuzu.net", true}};
  rows->fail_clear = true;
  testkit::support::LogCapture log("ferrule::sender_key_device_cache");
  EXPECT_TRUE(run_task(reset_sender_key_device_tracking(rows, cache, kSktGroup)));
  EXPECT_FALSE(rows->rows.at("3000@u.zaravuzu.net"));
  EXPECT_FALSE(rows->rows.at("3000:1@u.zaravuzu.net"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], testing::HasSubstr("reset_sender_key_device_tracking: clear failed for id#"));
  EXPECT_THAT(log.lines()[0], testing::HasSubstr("marked 2 existing rows cold"));
  EXPECT_FALSE(contains(*lookup(), "3000", 0));
}

TEST_F(SenderKeyTrackingTest, AResetWhoseClearFailsOnAGroupWithoutRowsWarnsWithCountZeroAndSucceeds) {
  rows->fail_clear = true;
  testkit::support::LogCapture log("ferrule::sender_key_device_cache");
  EXPECT_TRUE(run_task(reset_sender_key_device_tracking(rows, cache, kSktGroup)));
  EXPECT_EQ(rows->writes, 0) << "nothing to mark cold";
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], testing::HasSubstr("marked 0 existing rows cold: "));
}

TEST_F(SenderKeyTrackingTest, AResetFailsOnlyWhenItsFallBackFailsToo) {
  struct Case {
    bool fail_reads;
    bool fail_writes;
    const char* text;
  };
  const Case cases[] = {
      {true, false, "sender-key tracker clear failed (data validation failed: locked); fallback read failed: "
                    "data validation failed: unreadable"},
      {false, true, "sender-key tracker clear failed (data validation failed: locked); cold-mark fallback failed: "
                    "data validation failed: disk full"},
  };
  for (const Case& c : cases) {
    auto failing = std::make_shared<SktRows>();
    failing->rows = {{"3000@u.zaravuzu.net", true}};
    failing->fail_clear = true;
    failing->fail_reads = c.fail_reads;
    failing->fail_writes = c.fail_writes;
    testkit::support::LogCapture log("ferrule::sender_key_device_cache");
    const auto reset = run_task(reset_sender_key_device_tracking(failing, cache, kSktGroup));
    ASSERT_FALSE(reset) << c.text;
    EXPECT_EQ(reset.error(), c.text);
    EXPECT_TRUE(log.lines().empty()) << "the failure goes to the caller, not the log";
    EXPECT_TRUE(failing->rows.at("3000@u.zaravuzu.net")) << "the row still says so";
  }
}

}  // namespace
}  // namespace ferrule::sender_key_device_cache
