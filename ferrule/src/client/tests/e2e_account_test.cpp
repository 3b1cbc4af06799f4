// End-to-end: the account operations over a real connection to the local
// test service: logout's remove-companion-device request, the privacy
// settings query and presence with the unified session.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/presence.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;
using testkit::localservice::e2e::WireClient;
namespace stanzas = testkit::localservice::stanzas;
namespace stanza = ferrule::ferrobase::stanza;
using ferrule::client::test::WireSink;
using ferrule::ferrobase::binary::Jid;

constexpr const char* kAccountOwnJid = "15550004321:9@u.zaravuzu.net";

class E2eAccountTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-account"});
    ferrule::ferrobase::store::device::Device device;
    device.pn = *Jid::parse(kAccountOwnJid);
    device.push_name = "Orvo Tester";
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({.runtime = runtime_,
                              .persistence = persistence_,
                              .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(),
                                                                                           &clock_)});
    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_, login_payload(), anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(1);
    client_->begin_run();
    client_->attach_connection(std::make_shared<WireSink>(wire_.get()));
    asio::co_spawn(io_, read_loop(wire_.get(), client_, reader_ended_),
                   ferrule::ferrobase::support::log_stray_exception{"e2e account reader"});
  }

  void TearDown() override {
    client_->disconnect();
    if (wire_) {
      run(wire_->disconnect());
      run([](std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> ended) -> Task<void> {
        co_await ended->cancelled();
      }(reader_ended_));
    }
    settle();
    ServiceFixture::TearDown();
    pool_.join();
  }

  /// Every stanza goes to the waiters; the rest is ignored.
  static Task<void> read_loop(WireClient* wire, std::shared_ptr<Client> client,
                              std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> ended) {
    while (true) {
      auto node = co_await wire->receive_node();
      if (!node) {
        client->connection_ended();
        ended->cancel();
        co_return;
      }
      static_cast<void>(client->deliver_response(std::make_shared<const Node>(std::move(*node))));
    }
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<WireClient> wire_;
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> reader_ended_ =
      std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
};

TEST_F(E2eAccountTest, LogoutTellsTheServiceToRemoveThisCompanionDevice) {
  const auto removal = Match::iq("set").attr("xmlns", "md").child(Match::tag("remove-companion-device"));
  service_->rules().when(removal, Script().reply(stanzas::iq_result()));
  run([](std::shared_ptr<Client> client) -> Task<void> { co_await client->logout(); }(client_));
  const auto received = service_->journal().received(removal);
  ASSERT_EQ(received.size(), 1u);
  const Node& child = received[0].children()->front();
  EXPECT_EQ(child.attr_str("jid")->str(), kAccountOwnJid);
  EXPECT_EQ(child.attr_str("reason")->str(), "user_initiated");
  EXPECT_FALSE(client_->is_running());
  EXPECT_FALSE(client_->auto_reconnect());
}

TEST_F(E2eAccountTest, PrivacySettingsComeBackFromTheServicesAnswer) {
  service_->rules().when(Match::iq("get").attr("xmlns", "privacy").child(Match::tag("privacy")),
                         Script().reply(stanzas::iq_result({NodeBuilder("privacy")
                                                                .children({NodeBuilder("category")
                                                                               .attr("name", "last")
                                                                               .attr("value", "contacts")
                                                                               .build(),
                                                                           NodeBuilder("category")
                                                                               .attr("name", "readreceipts")
                                                                               .attr("value", "all")
                                                                               .build()})
                                                                .build()})));
  const auto settings = run(client_->fetch_privacy_settings());
  ASSERT_TRUE(settings) << settings.error().message();
  ASSERT_EQ(settings->size(), 2u);
  EXPECT_EQ((*settings)[0].category, stanza::PrivacyCategory::parse("last"));
  EXPECT_EQ((*settings)[0].value, stanza::PrivacyValue::parse("contacts"));
  EXPECT_EQ((*settings)[1].category, stanza::PrivacyCategory::parse("readreceipts"));
  EXPECT_EQ((*settings)[1].value, stanza::PrivacyValue::parse("all"));
}

TEST_F(E2eAccountTest, AvailablePresenceReachesTheServiceAfterTheUnifiedSession) {
  const auto presence = Match::tag("presence");
  service_->rules().when(presence, Script());
  const auto sent = run(send_presence(client_, PresenceStatus::Available));
  ASSERT_TRUE(sent) << sent.error().message();
  const auto entry = run(service_->journal().wait_for(presence));
  ASSERT_TRUE(entry) << entry.error().message();
  const auto unified = service_->journal().received(Match::tag("ib").child(Match::tag("unified_session")));
  ASSERT_EQ(unified.size(), 1u);
  EXPECT_FALSE(unified[0].children()->front().attr_str("id")->str().empty());
  const auto presences = service_->journal().received(presence);
  ASSERT_EQ(presences.size(), 1u);
  EXPECT_EQ(presences[0].attr_str("type")->str(), "available");
  EXPECT_EQ(presences[0].attr_str("name")->str(), "Orvo Tester");
}

}  // namespace
}  // namespace ferrule::client::e2e
