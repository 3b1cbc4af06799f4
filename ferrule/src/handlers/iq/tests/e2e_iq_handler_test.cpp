// End-to-end: the IQ handler of a client run against the local test service
// over a real WebSocket connection: the service's pings are answered, and
// an IQ nobody handles is logged without an answer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/live_client_fixture.h"
#include "ferrule/src/handlers/iq/iq_stanza_handler.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/support/log_capture.h"

namespace ferrule::handlers::iq {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

class E2eIqHandlerTest : public ferrule::client::test::LiveClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-iq-handler"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    client_ = Client::create(live_client_options());
    ASSERT_TRUE(install_iq_handler(*client_));
  }
};

TEST_F(E2eIqHandlerTest, TheServicesPingsAreAnswered) {
  connect();
  ASSERT_TRUE(service_->push(Script()
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-ping-1")
                                           .attr("type", "get")
                                           .attr("xmlns", "urn:xmpp:ping")
                                           .build())
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-ping-2")
                                           .attr("type", "get")
                                           .children({NodeBuilder("ping").build()})
                                           .build())));
  for (const char* id : {"srv-ping-1", "srv-ping-2"}) {
    wait_received(Match::iq("result").attr("id", id).attr("to", "u.zaravuzu.net"));
  }
}

TEST_F(E2eIqHandlerTest, AnUnknownServerIqIsLoggedAndLeftUnanswered) {
  testkit::support::LogCapture log("ferrule::handlers::iq");
  connect();
  ASSERT_TRUE(service_->push(Script()
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-odd-1")
                                           .attr("type", "set")
                                           .children({NodeBuilder("odd-request").build()})
                                           .build())
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-ping-3")
                                           .attr("type", "get")
                                           .attr("xmlns", "urn:xmpp:ping")
                                           .build())));
  // The ping after it is answered, so the odd request has been handled by then.
  wait_received(Match::iq("result").attr("id", "srv-ping-3"));
  ASSERT_TRUE(spin_until([&] { return logged(log, "warning Received unhandled IQ: "); }));
  EXPECT_TRUE(service_->journal().received(Match::tag("iq").attr("id", "srv-odd-1")).empty()) << "no answer to it";
}

}  // namespace
}  // namespace ferrule::handlers::iq
