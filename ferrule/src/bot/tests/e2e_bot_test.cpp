// End-to-end: a bot built on a real protocol store starts its client against
// the local test service over a real WebSocket connection: the client
// connects with the stored device, the service accepts its login, the run
// task reports the end of the run, and the saver has written the bot's
// settings.
#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::bot::e2e {
namespace {

using namespace std::chrono_literals;
namespace websocket = ferrule::transports::websocket;
using ferrule::http_clients::http_client::testing::NoHttpClient;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::binary::Jid;
using ferrule::store::persistence_manager::PersistenceManager;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

class E2eBotTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-bot"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    store_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    // A device that is already linked: its row names the account.
    auto manager = run(PersistenceManager::open(store_, clock_handle()));
    ASSERT_TRUE(manager);
    run((*manager)->modify_device(ferrule::ferrobase::store::device::SetPn{Jid::parse("15551230001:3@u.zaravuzu.net").value()}));
    ASSERT_TRUE(run((*manager)->flush()));
  }

  void TearDown() override {
    if (client_) {
      client_->shutdown();
      spin_until([this] {
        const auto ended = client_->background_saver_ended();
        return finished_ && (!ended || ended->is_fired());
      });
    }
    client_.reset();
    ServiceFixture::TearDown();
    pool_.join();
  }

  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_handle() {
    return std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_);
  }


  asio::thread_pool pool_{1};
  testkit::support::TempDir dir_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<ferrule::client::Client> client_;
  bool finished_ = false;
};

TEST_F(E2eBotTest, AStartedBotConnectsIsAcceptedAndReportsTheEndOfItsRun) {
  websocket::WebSocketTransportConfig transport;
  transport.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
  transport.url = service_->chat_url();
  ferrule::client::ClientOptions config;
  config.trust_anchor = std::make_shared<const ferrule::ferrobase::noise::TrustAnchor>(anchor());
  auto bot = run(BotBuilder(store_, std::make_shared<websocket::WebSocketTransportFactory>(std::move(transport)),
                            std::make_shared<NoHttpClient>(), runtime_)
                     .with_config(std::move(config))
                     .with_override_version({2, 3000, 1})
                     .with_push_name("Desk")
                     .build());
  ASSERT_TRUE(bot) << bot.error().message();
  client_ = bot->client();

  auto running = bot->start();
  ASSERT_TRUE(spin_until([this] { return client_->is_connected(); })) << "connected";
  wait_for_handshakes(1);
  const auto success = run(service_->journal().wait_for_kind(EntryKind::Sent, 0));
  ASSERT_TRUE(success) << success.error().message();
  ASSERT_TRUE(success->stanza.has_value());
  EXPECT_EQ(success->stanza->tag.view(), "success");
  EXPECT_FALSE(running.run_finished.has_value());

  client_->shutdown();
  ASSERT_TRUE(spin_until([&] { return running.run_finished.has_value(); })) << "the run task reported the end";
  finished_ = true;
  // The saver's last flush runs on shutdown; its end is when it has written.
  ASSERT_TRUE(spin_until([&] {
    const auto ended = client_->background_saver_ended();
    return !ended || ended->is_fired();
  })) << "the saver ended";
  const auto stored = run(store_->load_device_data());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->push_name, "Desk") << "the saver wrote the bot's settings";
}

}  // namespace
}  // namespace ferrule::bot::e2e
