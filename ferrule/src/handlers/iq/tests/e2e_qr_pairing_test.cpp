// End-to-end: a bot's real client on a fresh protocol store linked by QR
// code by the local service's scripted phone, over a real WebSocket
// connection and under virtual time: pair-device with several references
// shown in turn, the phone scans the code the client shows, the client
// checks the phone's identity, saves it and countersigns, the service
// restarts the stream (515) and the client logs in with its new identity.
// Also: a pairing whose save fails is refused and nothing is linked, and a
// pair-success with a bad identity or without a device JID is refused.
#include <chrono>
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
#include "ferrule/src/handlers/iq/tests/save_failing_store.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/pairing_rules.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::handlers::iq::e2e {
namespace {

using namespace std::chrono_literals;
namespace websocket = ferrule::transports::websocket;
using ferrule::http_clients::http_client::testing::NoHttpClient;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
namespace localservice = testkit::localservice;
using ferrule::ferrobase::binary::Jid;
using localservice::EntryKind;
using localservice::Match;
using localservice::Script;

class E2eQrPairingTest : public localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-qr-pairing"});
    phone_ = std::make_unique<localservice::PairingPhone>(localservice::KeySource::from_seed("e2e-qr-pairing-phone"),
                                                          localservice::PairingOptions{.ref_count = 4,
                                                                                       .business_name = "Desk Shop",
                                                                                       .first_device = 7},
                                                          clock_, service_->journal());
    phone_->install(service_->rules());
    service_->rules().on_login(Script().reply(phone_->login_responder(
        [](const localservice::ReplyContext&) { return std::vector<localservice::Node>{localservice::stanzas::failure("401")}; })));
    // Keepalive pings are answered, so virtual time can pass.
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(localservice::stanzas::iq_result()));
    inner_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(inner_, nullptr);
    store_ = std::make_shared<test::SaveFailingStore>(inner_);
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

  /// Builds the bot on the fixture's store and starts it.
  void start_bot() {
    websocket::WebSocketTransportConfig transport;
    transport.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
    transport.url = service_->chat_url();
    ferrule::client::ClientOptions config;
    config.trust_anchor = std::make_shared<const ferrule::ferrobase::noise::TrustAnchor>(anchor());
    config.events = bus_;
    bus_->subscribe(events_, events_->interest()).detach();
    auto bot = run(ferrule::bot::BotBuilder(store_,
                                            std::make_shared<websocket::WebSocketTransportFactory>(std::move(transport)),
                                            std::make_shared<NoHttpClient>(), runtime_)
                       .with_config(std::move(config))
                       .with_override_version({2, 3000, 1})
                       .build());
    ASSERT_TRUE(bot) << bot.error().message();
    client_ = bot->client();
    running_.emplace(bot->start());
  }

  /// The newest QR code the client shows, once it shows `count` of them.
  std::string shown_code(std::size_t count) {
    EXPECT_TRUE(spin_until([&] { return events_->all<ferrule::events::QrCodeIssued>().size() >= count; }))
        << "codes shown: " << events_->all<ferrule::events::QrCodeIssued>().size();
    const auto codes = events_->all<ferrule::events::QrCodeIssued>();
    return codes.empty() ? std::string() : codes.back().code;
  }

  /// Moves virtual time in small steps, letting the network run between.
  void pass(std::chrono::seconds total) {
    for (auto done = 0s; done < total; done += 1s) {
      advance(1s);
      spin_until([] { return false; }, std::chrono::milliseconds(2));
    }
  }

  /// Waits until the service recorded a stanza `match` accepts from index
  /// `from` on; the entry's index.
  std::size_t service_saw(const Match& match, EntryKind kind, std::size_t from = 0) {
    const auto entry = run(service_->journal().wait_until(
        [&](const localservice::JournalEntry& e) { return e.kind == kind && e.stanza && match.matches(*e.stanza); },
        match.describe(), from));
    EXPECT_TRUE(entry) << entry.error().message();
    return entry ? entry->index : 0;
  }

  asio::thread_pool pool_{1};
  testkit::support::TempDir dir_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::unique_ptr<localservice::PairingPhone> phone_;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> inner_;
  std::shared_ptr<test::SaveFailingStore> store_;
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<ferrule::client::Client> client_;
  std::optional<ferrule::bot::RunHandle> running_;
};

TEST_F(E2eQrPairingTest, QrCodeLinksTheClientWhichSavesItAndLogsInWithItsNewIdentity) {
  start_bot();
  ASSERT_NE(client_, nullptr);
  const auto pair_device = service_saw(Match::iq("set").child(Match::tag("pair-device")), EntryKind::Sent);
  service_saw(Match::iq("result"), EntryKind::Received, pair_device);
  const auto first = shown_code(1);
  ASSERT_FALSE(first.empty());

  // The first code runs out after 60 s; the client shows the second.
  pass(61s);
  const auto second = shown_code(2);
  ASSERT_NE(second, first);
  EXPECT_FALSE(phone_->scan(first)) << "an expired code is refused by the phone";
  auto scanned = phone_->scan(second);
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_TRUE(service_->push(std::move(*scanned)));

  // Countersigned, checked by the service, stream restarted, logged in.
  ASSERT_TRUE(spin_until([&] { return phone_->paired_devices().size() == 1; }))
      << "failures: " << (phone_->failures().empty() ? "" : phone_->failures().back());
  service_saw(Match::tag("stream:error").attr("code", "515"), EntryKind::Sent);
  ASSERT_TRUE(spin_until([&] { return client_->is_logged_in(); })) << "logged in with the new identity";
  const auto success = service_saw(Match::tag("success"), EntryKind::Sent);
  EXPECT_GT(success, pair_device);

  const auto paired = events_->all<ferrule::events::PairSuccess>();
  ASSERT_EQ(paired.size(), 1U);
  EXPECT_EQ(paired[0].jid, Jid::parse("15551230001:7@u.zaravuzu.net").value());
  EXPECT_EQ(paired[0].business_name, "Desk Shop");
  const auto saved = run(inner_->load_device_data());
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->pn, Jid::parse("15551230001:7@u.zaravuzu.net").value()) << "the pairing is in the store";
  EXPECT_EQ((*saved)->push_name, "Desk Shop");
  ASSERT_NE((*saved)->account, nullptr);
  EXPECT_EQ(phone_->paired_devices()[0].noise_key, (*saved)->noise_key.public_key);
}

TEST_F(E2eQrPairingTest, APairingThatCannotBeSavedIsRefusedAndNothingIsLinked) {
  start_bot();
  ASSERT_NE(client_, nullptr);
  const auto code = shown_code(1);
  *store_->fail = true;
  auto scanned = phone_->scan(code);
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_TRUE(service_->push(std::move(*scanned)));

  ASSERT_TRUE(spin_until([&] { return !phone_->failures().empty(); }));
  EXPECT_NE(phone_->failures().back().find("<error code=\"500\" text=\"internal-error\"/>"), std::string::npos)
      << phone_->failures().back();
  EXPECT_TRUE(phone_->paired_devices().empty());
  // The event follows the answer: wait for it rather than race it.
  ASSERT_TRUE(spin_until([&] { return !events_->all<ferrule::events::PairError>().empty(); }));
  const auto errors = events_->all<ferrule::events::PairError>();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].error.rfind("failed to save the pairing: ", 0), 0U) << errors[0].error;
  EXPECT_TRUE(events_->all<ferrule::events::PairSuccess>().empty());
  EXPECT_FALSE(client_->persistence()->device_snapshot()->pn.has_value());

  // The store works again: the still running rotation shows the next code,
  // and scanning it links the device.
  *store_->fail = false;
  pass(61s);
  auto again = phone_->scan(shown_code(2));
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_TRUE(service_->push(std::move(*again)));
  ASSERT_TRUE(spin_until([&] { return phone_->paired_devices().size() == 1; }));
  ASSERT_TRUE(spin_until([&] { return client_->is_logged_in(); }));
}

TEST_F(E2eQrPairingTest, BadIdentityContainersAndMissingDeviceJidsAreRefused) {
  start_bot();
  ASSERT_NE(client_, nullptr);
  const auto code = shown_code(1);
  struct FaultCase {
    localservice::ScanFault fault;
    std::string answer;
  };
  const std::vector<FaultCase> cases = {
      {localservice::ScanFault::WrongAdvSecret, "<error code=\"401\" text=\"hmac-mismatch\"/>"},
      {localservice::ScanFault::NoDeviceJid, "<error code=\"500\" text=\"internal-error\"/>"},
  };
  std::size_t failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto scanned = phone_->scan(code, c.fault);
    ASSERT_TRUE(scanned) << scanned.error().message();
    ASSERT_TRUE(service_->push(std::move(*scanned)));
    ASSERT_TRUE(spin_until([&] { return phone_->failures().size() > failures; }));
    failures = phone_->failures().size();
    EXPECT_NE(phone_->failures().back().find(c.answer), std::string::npos) << phone_->failures().back();
  }
  EXPECT_TRUE(phone_->paired_devices().empty());
  ASSERT_TRUE(spin_until([&] { return events_->all<ferrule::events::PairError>().size() >= 2U; }));
  EXPECT_EQ(events_->all<ferrule::events::PairError>().size(), 2U);
  EXPECT_TRUE(events_->all<ferrule::events::PairSuccess>().empty());
  const auto saved = run(inner_->load_device_data());
  ASSERT_TRUE(saved && *saved);
  EXPECT_FALSE((*saved)->pn.has_value()) << "no empty phone number is stored";
}

}  // namespace
}  // namespace ferrule::handlers::iq::e2e
