#include "ferrule/ferrobase/src/client/context/device_query.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::client::context {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;

Jid make_jid(std::string_view user, JidServer server, std::uint16_t device = 0, std::uint8_t agent = 0) {
  Jid jid;
  jid.user = CompactText(user);
  jid.server = server;
  jid.device = device;
  jid.agent = agent;
  return jid;
}

/// Collects the debug lines of the group send's log target.
class GroupLogCapture {
 public:
  GroupLogCapture()
      : logger_(support::logger_for("ferrobase::send::group")),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)),
        old_level_(logger_->level()) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
  }
  ~GroupLogCapture() {
    logger_->set_level(old_level_);
    std::erase(logger_->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_));
  }
  [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

/// A sorted list: "100", "1000" (a prefix orders first), "200".
std::vector<LidToPn> sample_list() {
  return {{"100", make_jid("5550100", JidServer::Pn, 3)},
          {"1000", make_jid("5551000", JidServer::Pn)},
          {"200", make_jid("5550200", JidServer::Pn)}};
}

TEST(FindSorted, FindsEveryKeyAndPlacesMissingOnes) {
  const auto list = sample_list();
  struct Case {
    std::string_view key;
    bool found;
    std::size_t index;
  };
  for (const Case c : {Case{"100", true, 0}, Case{"1000", true, 1}, Case{"200", true, 2}, Case{"10", false, 0},
                       Case{"150", false, 2}, Case{"300", false, 3}, Case{"", false, 0}}) {
    const auto search = find_sorted(list, c.key);
    EXPECT_EQ(search.found, c.found) << c.key;
    EXPECT_EQ(search.index, c.index) << c.key;
  }
}

TEST(FindSorted, ComparesBytesAsUnsigned) {
  // 0x80 sorts after every ASCII byte.
  const std::vector<LidToPn> list{{"a", {}}, {"\x80", {}}};
  EXPECT_TRUE(find_sorted(list, "\x80").found);
  EXPECT_EQ(find_sorted(list, "\x80").index, 1U);
}

TEST(DeviceQueryJids, ADeviceOnTheUserServerBecomesItsBareForm) {
  const std::vector<Jid> participants{make_jid("5550999", JidServer::Pn, 5, 0)};
  const auto jids = device_query_jids(participants, sample_list());
  ASSERT_EQ(jids.size(), 1U);
  EXPECT_EQ(jids[0], make_jid("5550999", JidServer::Pn));
}

TEST(DeviceQueryJids, AKnownLidIsAskedForUnderItsBarePhoneNumberAndLogged) {
  const GroupLogCapture log;
  const std::vector<Jid> participants{make_jid("1000", JidServer::Lid, 4), make_jid("100", JidServer::Lid)};
  const auto jids = device_query_jids(participants, sample_list());
  ASSERT_EQ(jids.size(), 2U);
  EXPECT_EQ(jids[0], make_jid("5551000", JidServer::Pn));
  EXPECT_EQ(jids[1], make_jid("5550100", JidServer::Pn));  // the paired JID's device dropped

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2U);
  const Jid pn = make_jid("5551000", JidServer::Pn);
  EXPECT_EQ(lines[0], "debug Using phone number " + LogJid(pn).to_string() + " for LID " +
                          make_jid("1000", JidServer::Lid).to_string() + " device query\n");
  // The phone number itself never reaches the log.
  EXPECT_EQ(lines[0].find("5551000"), std::string::npos);
}

TEST(DeviceQueryJids, AnUnknownLidStaysItsBareLidWithoutALogLine) {
  const GroupLogCapture log;
  const std::vector<Jid> participants{make_jid("150", JidServer::Lid, 2)};
  const auto jids = device_query_jids(participants, sample_list());
  ASSERT_EQ(jids.size(), 1U);
  EXPECT_EQ(jids[0], make_jid("150", JidServer::Lid));
  EXPECT_TRUE(log.lines().empty());
}

TEST(DeviceQueryJids, OnlyLidJidsAreLookedUp) {
  // A phone-number user that happens to equal a LID user text is kept.
  const std::vector<Jid> participants{make_jid("100", JidServer::Pn), make_jid("100", JidServer::Group)};
  const auto jids = device_query_jids(participants, sample_list());
  EXPECT_EQ(jids, participants);
}

TEST(DeviceQueryJids, KeepsOrderAndLengthAndTakesAnEmptyList) {
  EXPECT_TRUE(device_query_jids({}, sample_list()).empty());
  const std::vector<Jid> participants{make_jid("200", JidServer::Lid), make_jid("777", JidServer::Pn, 1),
                                      make_jid("999", JidServer::Lid)};
  const auto jids = device_query_jids(participants, sample_list());
  const std::vector<Jid> expected{make_jid("5550200", JidServer::Pn), make_jid("777", JidServer::Pn),
                                  make_jid("999", JidServer::Lid)};
  EXPECT_EQ(jids, expected);
}

}  // namespace
}  // namespace ferrule::ferrobase::client::context
