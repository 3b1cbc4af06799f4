// End-to-end: a bot that links by phone number, against the local test
// service and its scripted phone over a real WebSocket connection, under
// virtual time. The bot's start requests a code (companion_hello); the user
// types it on the phone; the phone's primary_hello reaches the pair-code
// flow, which answers with companion_finish; the phone opens the key bundle
// and sends pair-success; the client saves the pairing and countersigns
// (pair-device-sign), the service restarts the stream (515) and the client
// logs in with its new identity. A wrong code and an expired one each end
// with their own error and leave no attempt behind.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/pair_code/pair_code_clock.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/pairing_rules.h"
#include "testkit/localservice/pairing_stanzas.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::bot::e2e_pair_code {
namespace {

using namespace std::chrono_literals;
namespace websocket = ferrule::transports::websocket;
using ferrule::http_clients::http_client::testing::NoHttpClient;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
namespace pair_code = ferrule::pair_code;
using testkit::localservice::EntryKind;
using testkit::localservice::JournalEntry;
using testkit::localservice::KeySource;
using testkit::localservice::Match;
using testkit::localservice::PairingOptions;
using testkit::localservice::PairingPhone;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

constexpr std::string_view kPhoneNumber = "+1 (555) 123-0001";

/// The codes the client publishes, its pair-code failures and its pairings.
class PairCodeEvents final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const std::lock_guard lock(mutex_);
    if (const auto* code = std::get_if<ferrule::events::PairingCode>(event.get())) codes_.push_back(code->code);
    if (const auto* failed = std::get_if<ferrule::events::PairCodeFailed>(event.get())) failures_.push_back(failed->error);
    if (const auto* paired = std::get_if<ferrule::events::PairSuccess>(event.get())) paired_.push_back(*paired);
    if (const auto* refused = std::get_if<ferrule::events::PairError>(event.get())) pair_errors_.push_back(refused->error);
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override { return ferrule::events::InterestMask::all(); }
  [[nodiscard]] std::vector<std::string> codes() const {
    const std::lock_guard lock(mutex_);
    return codes_;
  }
  [[nodiscard]] std::vector<std::string> failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
  }
  [[nodiscard]] std::vector<ferrule::events::PairSuccess> paired() const {
    const std::lock_guard lock(mutex_);
    return paired_;
  }
  [[nodiscard]] std::vector<std::string> pair_errors() const {
    const std::lock_guard lock(mutex_);
    return pair_errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> codes_;
  std::vector<std::string> failures_;
  std::vector<ferrule::events::PairSuccess> paired_;
  std::vector<std::string> pair_errors_;
};

bool sent_tagged(const JournalEntry& entry, std::string_view child) {
  if (entry.kind != EntryKind::Sent || !entry.stanza) return false;
  const auto* children = entry.stanza->children();
  if (children == nullptr) return false;
  for (const auto& node : *children) {
    if (node.tag.view() == child) return true;
  }
  return false;
}

class E2eBotPairCodeTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-bot-pair-code"});
    phone_ = std::make_unique<PairingPhone>(KeySource::from_seed("e2e-bot-pair-code-phone"), PairingOptions{}, clock_,
                                            service_->journal());
    phone_->install(service_->rules());
    service_->rules().on_login(Script().reply(phone_->login_responder(
        [](const ReplyContext&) { return std::vector<ferrule::ferrobase::binary::Node>{stanzas::failure("401")}; })));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    store_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
  }

  void TearDown() override {
    if (client_) {
      client_->shutdown();
      spin_until([this] {
        const auto ended = client_->background_saver_ended();
        return running_ && running_->run_finished.has_value() && (!ended || ended->is_fired());
      });
    }
    running_.reset();
    client_.reset();
    ServiceFixture::TearDown();
    pool_.join();
  }

  /// Builds and starts a bot (a device not linked yet) that links by phone
  /// number, and waits for the code it shows.
  std::string start_bot() {
    websocket::WebSocketTransportConfig transport;
    transport.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
    transport.url = service_->chat_url();
    ferrule::client::ClientOptions config;
    config.trust_anchor = std::make_shared<const ferrule::ferrobase::noise::TrustAnchor>(anchor());
    config.events = ferrule::events::EventBus::create();
    config.events->subscribe(events_, events_->interest()).detach();
    auto bot = run(BotBuilder(store_, std::make_shared<websocket::WebSocketTransportFactory>(std::move(transport)),
                              std::make_shared<NoHttpClient>(), runtime_)
                       .with_config(std::move(config))
                       .with_override_version({2, 3000, 1})
                       .with_pair_code_options({.phone_number = std::string(kPhoneNumber)})
                       .build());
    EXPECT_TRUE(bot) << (bot ? std::string() : bot.error().message());
    if (!bot) return {};
    client_ = bot->client();
    running_ = std::make_unique<RunHandle>(bot->start());
    EXPECT_TRUE(spin_until([this] { return !events_->codes().empty(); })) << service_->journal().to_text();
    return events_->codes().empty() ? std::string() : events_->codes().back();
  }

  /// The client's pair-code state, read under its lock.
  pair_code::PairCodeState attempt_state() {
    auto read = [](std::shared_ptr<pair_code::PairCodeSlot> slot) -> ferrule::ferrobase::support::Task<pair_code::PairCodeState> {
      const auto hold = co_await slot->lock();
      co_return slot->state();
    };
    return run(read(client_->pair_code_slot()));
  }

  /// Whether an attempt still blocks a new code request.
  bool attempt_pending() { return pair_code::is_outstanding(attempt_state(), pair_code::monotonic_ns(*client_)); }

  /// Moves virtual time in steps of at most 5 s, giving the connection a
  /// moment of real time after each (its keepalive pings are answered over
  /// the network).
  void advance_in_steps(std::chrono::seconds total) {
    while (total > 0s) {
      const auto step = std::min(total, std::chrono::seconds(5));
      advance(step);
      total -= step;
      (void)spin_until([] { return false; }, 20ms);
    }
  }

  /// Waits for the entry `accept` takes, after the last one waited for.
  JournalEntry expect_entry(std::function<bool(const JournalEntry&)> accept, std::string what) {
    auto entry = run(service_->journal().wait_until(std::move(accept), std::move(what), next_entry_));
    EXPECT_TRUE(entry) << entry.error().message() << "\n" << service_->journal().to_text();
    if (!entry) return {};
    next_entry_ = entry->index + 1;
    return *entry;
  }

  /// The user types `typed` on the phone; the phone's primary_hello goes
  /// out and the client answers with companion_finish.
  void type_on_phone_and_expect_finish(std::string_view typed) {
    auto script = phone_->enter_code(typed);
    ASSERT_TRUE(script) << script.error().message();
    ASSERT_TRUE(service_->push(std::move(*script)));
    expect_entry([](const JournalEntry& e) { return sent_tagged(e, "link_code_companion_reg"); }, "the primary_hello");
    expect_entry(
        [](const JournalEntry& e) {
          return e.kind == EntryKind::Received && e.stanza && Match::iq("set")
                                                                    .child(Match::tag("link_code_companion_reg")
                                                                               .attr("stage", "companion_finish"))
                                                                    .matches(*e.stanza);
        },
        "the companion_finish");
  }

  asio::thread_pool pool_{1};
  testkit::support::TempDir dir_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::unique_ptr<PairingPhone> phone_;
  std::shared_ptr<PairCodeEvents> events_ = std::make_shared<PairCodeEvents>();
  std::shared_ptr<ferrule::client::Client> client_;
  std::unique_ptr<RunHandle> running_;
  std::size_t next_entry_ = 0;
};

TEST_F(E2eBotPairCodeTest, TheTypedCodeLinksTheBotWhichSavesItCountersignsAndLogsInWithItsNewIdentity) {
  const auto code = start_bot();
  ASSERT_EQ(code.size(), 8U);
  const auto hello = service_->journal().received(
      Match::iq("set").child(Match::tag("link_code_companion_reg").attr("stage", "companion_hello")));
  ASSERT_EQ(hello.size(), 1U) << "one request per start";
  const auto hello_reg = testkit::localservice::pairing_stanzas::read_companion_hello(hello[0]);
  ASSERT_TRUE(hello_reg) << hello_reg.error();
  EXPECT_EQ(hello_reg->phone_number, 15551230001U) << "the number's digits only";
  const auto registration_key = client_->persistence()->device_snapshot()->noise_key.public_key;

  testkit::support::LogCapture log("ferrule::pair_code");
  type_on_phone_and_expect_finish(code);
  // The phone opened the bundle (the shared ADV secret matches) and sent
  // pair-success.
  expect_entry([](const JournalEntry& e) { return sent_tagged(e, "pair-success"); }, "the pair-success");
  ASSERT_TRUE(spin_until([&] {
    const auto lines = log.lines();
    return std::ranges::any_of(lines, [](const std::string& line) {
      return line.find("Sent companion_finish, waiting for pair-success") != std::string::npos;
    });
  })) << "the client read the answer to companion_finish";

  // The client checked the identity, saved it and countersigned; the
  // service verified the countersignature and restarted the stream.
  expect_entry(
      [](const JournalEntry& e) {
        return e.kind == EntryKind::Received && e.stanza &&
               Match::iq("result").child(Match::tag("pair-device-sign")).matches(*e.stanza);
      },
      "the pair-device-sign");
  ASSERT_TRUE(spin_until([&] { return phone_->paired_devices().size() == 1; }))
      << "failures: " << (phone_->failures().empty() ? "" : phone_->failures().back());
  EXPECT_TRUE(phone_->failures().empty()) << phone_->failures().front();
  expect_entry(
      [](const JournalEntry& e) {
        return e.kind == EntryKind::Sent && e.stanza && Match::tag("stream:error").attr("code", "515").matches(*e.stanza);
      },
      "the stream restart");

  // The run loop reconnects and logs in with the linked identity: the phone
  // answers <success> only to the noise key it linked.
  expect_entry(
      [](const JournalEntry& e) { return e.kind == EntryKind::Sent && e.stanza && Match::tag("success").matches(*e.stanza); },
      "the login with the new identity");
  ASSERT_TRUE(spin_until([&] { return client_->is_logged_in(); })) << service_->journal().to_text();

  // The event may follow the answer: wait for it rather than race it.
  ASSERT_TRUE(spin_until([&] { return !events_->paired().empty(); }));
  const auto paired = events_->paired();
  ASSERT_EQ(paired.size(), 1U);
  const auto expected_jid = ferrule::ferrobase::binary::Jid::parse("15551230001:1@u.zaravuzu.net").value();
  EXPECT_EQ(paired[0].jid, expected_jid);
  EXPECT_EQ(paired[0].lid.user.view(), "100000000000001");
  EXPECT_EQ(paired[0].platform, "android");
  EXPECT_TRUE(events_->pair_errors().empty());
  EXPECT_TRUE(events_->failures().empty());
  EXPECT_TRUE(std::holds_alternative<pair_code::Completed>(attempt_state())) << "the attempt is over";
  EXPECT_FALSE(attempt_pending());

  // The pairing is in the store, with the key the phone linked.
  const auto saved = run(store_->load_device_data());
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->pn, expected_jid);
  ASSERT_TRUE((*saved)->lid.has_value());
  EXPECT_EQ((*saved)->lid->user.view(), "100000000000001");
  ASSERT_NE((*saved)->account, nullptr);
  EXPECT_EQ((*saved)->noise_key.public_key, registration_key) << "the key it registered with";
  EXPECT_EQ(phone_->paired_devices()[0].noise_key, (*saved)->noise_key.public_key);
  EXPECT_EQ(phone_->paired_devices()[0].device, 1U);
}

TEST_F(E2eBotPairCodeTest, AWrongCodeIsWrittenOffAfterSixtySecondsWithoutPairSuccess) {
  const auto code = start_bot();
  ASSERT_EQ(code.size(), 8U);
  const auto secret = client_->persistence()->device_snapshot()->adv_secret_key;
  const std::string wrong = code[0] == 'A' ? "B" + code.substr(1) : "A" + code.substr(1);
  type_on_phone_and_expect_finish(wrong);
  ASSERT_TRUE(spin_until([this] { return !phone_->failures().empty(); })) << "the phone cannot open the bundle";
  EXPECT_TRUE(attempt_pending()) << "the attempt waits for pair-success";

  advance_in_steps(59s);
  EXPECT_TRUE(events_->failures().empty());
  advance_in_steps(1s);
  ASSERT_TRUE(spin_until([this] { return !events_->failures().empty(); }));
  EXPECT_EQ(events_->failures(), std::vector<std::string>{"the pairing code expired before the phone completed pairing"});
  EXPECT_TRUE(std::holds_alternative<pair_code::Idle>(attempt_state())) << "no attempt is left";
  EXPECT_NE(client_->persistence()->device_snapshot()->adv_secret_key, secret)
      << "a pair-success made with the old secret cannot pass";
  EXPECT_TRUE(service_->journal().received(Match::tag("iq").child(Match::tag("pair-device-sign"))).empty());
  for (const auto& entry : service_->journal().entries()) EXPECT_FALSE(sent_tagged(entry, "pair-success"));
}

TEST_F(E2eBotPairCodeTest, AnExpiredCodeIsRefusedAndLeavesRoomForANewOne) {
  const auto code = start_bot();
  ASSERT_EQ(code.size(), 8U);
  const pair_code::PairCodeOptions again{.phone_number = std::string(kPhoneNumber)};
  auto too_early = run(pair_code::pair_with_code(client_, client_->pair_code_slot(), again));
  ASSERT_FALSE(too_early);
  ASSERT_NE(too_early.error().pair_code_error(), nullptr);
  EXPECT_EQ(too_early.error().pair_code_error()->kind(), ferrule::ferrobase::pair_code::PairCodeError::Kind::CodeAlreadyOutstanding);

  advance_in_steps(181s);
  const auto typed = phone_->enter_code(code);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message(), "the code has expired");
  EXPECT_FALSE(attempt_pending()) << "the expired code blocks nothing";

  auto renewed = run(pair_code::pair_with_code(client_, client_->pair_code_slot(), again));
  ASSERT_TRUE(renewed) << renewed.error().message();
  EXPECT_NE(*renewed, code);
  EXPECT_TRUE(phone_->enter_code(*renewed)) << "the phone takes the new code";
}

}  // namespace
}  // namespace ferrule::bot::e2e_pair_code
