// QR code rotation under virtual time: code lifetimes, re-publishing, the
// ways the rotation ends, and the client's own disconnect when every code
// has expired; and the QR text.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/pair/qr_code.h"
#include "ferrule/src/pair/qr_rotation.h"

namespace ferrule::pair::test {
namespace {

using namespace std::chrono_literals;
using ferrule::client::Client;
using ferrule::client::test::ClientFixture;
using LogCapture = ferrule::client::test::DebugLogCapture;
using ferrule::events::ClientEvent;
using ::testing::Contains;
using ::testing::ElementsAre;

/// Keeps every event it receives, with the virtual time it arrived at.
class EventLog final : public ferrule::events::ClientEventHandler {
 public:
  explicit EventLog(const ferrule::ferrobase::support::Clock& clock) : clock_(clock) {}
  void handle_event(ferrule::events::SharedClientEvent event) override {
    events.push_back({clock_.now(), std::move(event)});
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }

  struct Entry {
    ferrule::ferrobase::support::Clock::TimePoint at;
    ferrule::events::SharedClientEvent event;
  };
  std::vector<Entry> events;

 private:
  const ferrule::ferrobase::support::Clock& clock_;
};

class QrRotationTest : public ClientFixture {
 protected:
  void SetUp() override {
    bus_->subscribe(events_, events_->interest()).detach();
    client_ = Client::create({.runtime = runtime_, .events = bus_, .disconnect_steps = {}});
    ClientFixture::SetUp();
    start_time_ = clock_.now();
  }

  void start_rotation(std::vector<std::string> refs, bool outstanding = false) {
    QrRotationSources sources;
    sources.make_code = [](const std::string& reference) { return "code:" + reference; };
    sources.pair_code_outstanding = [outstanding]() -> Task<bool> { co_return outstanding; };
    done_ = start(finished(qr_rotation(std::move(refs), client_, control_, std::move(sources))));
    settle();
  }

  static Task<bool> finished(Task<void> task) {
    co_await std::move(task);
    co_return true;
  }

  /// The issued codes as (seconds since start, code, remaining ms or -1).
  [[nodiscard]] std::vector<std::tuple<long, std::string, long>> issued() const {
    std::vector<std::tuple<long, std::string, long>> out;
    for (const auto& entry : events_->events) {
      if (const auto* qr = std::get_if<ferrule::events::QrCodeIssued>(entry.event.get())) {
        out.emplace_back(std::chrono::duration_cast<std::chrono::seconds>(entry.at - start_time_).count(),
                         qr->code, qr->remaining_ms ? static_cast<long>(*qr->remaining_ms) : -1L);
      }
    }
    return out;
  }

  [[nodiscard]] std::optional<bool> expired_disconnecting() const {
    for (const auto& entry : events_->events) {
      if (const auto* expired = std::get_if<ferrule::events::QrCodesExpired>(entry.event.get()))
        return expired->disconnecting;
    }
    return std::nullopt;
  }

  [[nodiscard]] bool ended() const { return done_ && done_->has_value(); }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>(clock_);
  std::shared_ptr<QrRotationControl> control_ = QrRotationControl::create(io_.get_executor());
  std::shared_ptr<std::optional<bool>> done_;
  ferrule::ferrobase::support::Clock::TimePoint start_time_;
};

TEST_F(QrRotationTest, CodesLastSixtyThenTwentySecondsAndExpiryDisconnectsTheClient) {
  LogCapture log("ferrule::pair");
  LogCapture lifecycle("ferrule::client::lifecycle");
  start_rotation({"r1", "r2", "r3"});
  advance(60s);
  advance(20s);
  advance(20s - 1ms);
  EXPECT_FALSE(ended());
  EXPECT_FALSE(expired_disconnecting());
  advance(1ms);
  ASSERT_TRUE(ended());
  EXPECT_THAT(issued(), ElementsAre(std::tuple{0L, std::string("code:r1"), 60'000L},
                                    std::tuple{60L, std::string("code:r2"), 20'000L},
                                    std::tuple{80L, std::string("code:r3"), 20'000L}));
  EXPECT_EQ(expired_disconnecting(), true) << "the QrCodesExpired event comes 100 s after the first code";
  EXPECT_THAT(
      log.lines(),
      Contains("info All QR codes for this session have expired(pair-code flow outstanding: false)."));
  EXPECT_THAT(lifecycle.lines(), Contains("info Disconnecting client intentionally."));
  EXPECT_FALSE(client_->is_running());
  EXPECT_TRUE(client_->shutdown_signal().is_fired()) << "the run loop does not reconnect";
}

TEST_F(QrRotationTest, OutstandingPairCodeKeepsTheClientConnected) {
  start_rotation({"r1"}, /*outstanding=*/true);
  advance(60s);
  ASSERT_TRUE(ended());
  EXPECT_EQ(expired_disconnecting(), false);
  EXPECT_TRUE(client_->is_running());
  EXPECT_TRUE(client_->is_connected());
}

TEST_F(QrRotationTest, RepublishShowsTheSameCodeWithLessTimeLeftAndDoesNotExtendIt) {
  start_rotation({"r1", "r2"});
  advance(15s);
  ASSERT_TRUE(control_->republish());
  settle();
  advance(45s);
  EXPECT_THAT(issued(), ElementsAre(std::tuple{0L, std::string("code:r1"), 60'000L},
                                    std::tuple{15L, std::string("code:r1"), 45'000L},
                                    std::tuple{60L, std::string("code:r2"), 20'000L}));
}

TEST_F(QrRotationTest, ClosedRepublishChannelDoesNotMakeTheRotationSpin) {
  start_rotation({"r1", "r2"});
  control_->close_republish();
  settle();
  EXPECT_EQ(issued().size(), 1u);
  advance(60s);
  EXPECT_EQ(issued().size(), 2u) << "the timer still rotates the code";
}

TEST_F(QrRotationTest, StopSignalEndsTheRotation) {
  LogCapture log("ferrule::pair");
  start_rotation({"r1", "r2"});
  advance(10s);
  control_->stop();
  settle();
  ASSERT_TRUE(ended());
  EXPECT_THAT(log.lines(), Contains("info Pairing complete. Stopping QR code rotation."));
  EXPECT_FALSE(expired_disconnecting());
  EXPECT_TRUE(client_->is_running());
}

TEST_F(QrRotationTest, LoginDuringACodeEndsTheRotationAtItsTimeout) {
  LogCapture log("ferrule::pair");
  start_rotation({"r1", "r2"});
  advance(30s);
  client_->set_logged_in(true);
  advance(30s - 1ms);
  EXPECT_FALSE(ended());
  advance(1ms);
  ASSERT_TRUE(ended());
  EXPECT_THAT(log.lines(), Contains("info Logged in during QR timeout, stopping rotation."));
  EXPECT_EQ(issued().size(), 1u);
}

TEST_F(QrRotationTest, AlreadyLoggedInShowsNothing) {
  LogCapture log("ferrule::pair");
  client_->set_logged_in(true);
  start_rotation({"r1"});
  ASSERT_TRUE(ended());
  EXPECT_TRUE(issued().empty());
  EXPECT_THAT(log.lines(), ElementsAre("info Already logged in, stopping QR rotation."));
}

TEST_F(QrRotationTest, EmptyListExpiresAtOnce) {
  start_rotation({});
  ASSERT_TRUE(ended());
  EXPECT_TRUE(issued().empty());
  EXPECT_EQ(expired_disconnecting(), true);
  EXPECT_FALSE(client_->is_running());
}

TEST(QrCodeTest, JoinsTheReferenceTheThreeKeysAndThePlatformCharacter) {
  Key32 noise{};
  Key32 identity{};
  Key32 adv{};
  noise.fill(0x00);
  identity.fill(0xff);
  adv.fill(0x41);
  const auto code =
      make_qr_code("2@ref", noise, identity, adv, ferrule::ferrobase::stanza::QrPlatformCode{9});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code,
            "2@ref,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=,//////////////////////////////////////////8=,"
            "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=,d");
  EXPECT_FALSE(make_qr_code("2@ref", noise, identity, adv, ferrule::ferrobase::stanza::QrPlatformCode{12}));
}

}  // namespace
}  // namespace ferrule::pair::test
