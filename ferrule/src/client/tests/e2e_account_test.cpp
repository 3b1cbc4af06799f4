// End-to-end: the account operations over a real connection to the local
// test service: logout's remove-companion-device request, the privacy
// settings query and presence with the unified session.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/presence.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "testkit/localservice/stanzas.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;
namespace stanza = ferrule::ferrobase::stanza;
using ferrule::ferrobase::binary::Jid;

constexpr const char* kAccountOwnJid = "15550004321:9@u.zaravuzu.net";

class E2eAccountTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-account"});
    auto device = device_with_pn(kAccountOwnJid);
    device.push_name = "Orvo Tester";
    attach_client(std::move(device));
  }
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
