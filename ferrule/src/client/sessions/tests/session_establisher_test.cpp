// Session establishment through the client: sessions built from the fake
// peers' real bundles, one fetch for concurrent callers, failures that
// release claims so that later calls retry, the fetch's time limit and
// devices the server refuses.
#include "ferrule/src/client/sessions/session_establisher.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/prekeys/key_request.h"
#include "ferrule/src/client/sessions/tests/sessions_fixture.h"

namespace ferrule::client::sessions {
namespace {

using test::SessionsFixture;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::NodeBuilder;
namespace local = testkit::localservice;
using Outcome = std::expected<void, SessionError>;

class SessionEstablisherTest : public SessionsFixture {};

TEST_F(SessionEstablisherTest, BuildsWorkingSessionsFromTheServiceBundles) {
  auto done = start(establisher().ensure_sessions({alice0_, alice2_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  const auto written = fetches();
  const Node& key = written[0].children()->front();
  ASSERT_EQ(key.tag.view(), "key");
  ASSERT_EQ(key.children()->size(), 2u);
  EXPECT_FALSE(done->has_value());
  answer_fetch(0);
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value()) << done->value().error().message();
  EXPECT_TRUE(client_has_session(alice0_));
  EXPECT_TRUE(client_has_session(alice2_));
  EXPECT_EQ(round_trip(alice0_, "hello primary"), "hello primary");
  EXPECT_EQ(round_trip(alice2_, "hello companion"), "hello companion");
  EXPECT_EQ(registry_->size(), 0u);

  // Devices with a session cost no request.
  auto again = start(establisher().ensure_sessions({alice0_, alice2_}));
  settle();
  ASSERT_TRUE(again->has_value());
  EXPECT_TRUE(again->value().has_value());
  EXPECT_EQ(fetches().size(), 1u);
}

TEST_F(SessionEstablisherTest, EmptyListSucceedsAtOnce) {
  auto done = start(establisher().ensure_sessions({}));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(done->value().has_value());
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(SessionEstablisherTest, ConcurrentCallersForOneAddressMakeOneFetch) {
  auto first = start(establisher().ensure_sessions({alice2_}));
  auto second = start(establisher().ensure_sessions({alice2_, alice2_}));
  auto third = start(establisher().ensure_sessions({alice2_}));
  settle();
  EXPECT_EQ(fetches().size(), 1u);
  EXPECT_EQ(registry_->size(), 1u);
  EXPECT_FALSE(second->has_value());
  EXPECT_FALSE(third->has_value());
  answer_fetch(0);
  for (const auto* done : {&first, &second, &third}) {
    ASSERT_TRUE((*done)->has_value());
    EXPECT_TRUE((*done)->value().has_value());
  }
  EXPECT_EQ(fetches().size(), 1u);
  EXPECT_EQ(alice_->device(2)->one_time_pre_keys_left(), 7u);  // one bundle handed out
  EXPECT_EQ(registry_->size(), 0u);
  EXPECT_EQ(persisted_, 0);
  EXPECT_EQ(round_trip(alice2_, "once"), "once");
}

TEST_F(SessionEstablisherTest, FailedFetchReleasesItsClaimsAndWaitersRetry) {
  auto first = start(establisher().ensure_sessions({alice2_}));
  auto second = start(establisher().ensure_sessions({alice2_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  fail_fetch(0);
  ASSERT_TRUE(first->has_value());
  ASSERT_FALSE(first->value().has_value());
  EXPECT_EQ(first->value().error().kind(), SessionError::Kind::Fetch);
  ASSERT_NE(first->value().error().iq_error(), nullptr);
  EXPECT_EQ(first->value().error().iq_error()->kind(), ferrule::request::IqError::Kind::ServerError);

  // The waiter saw the claim abandoned, persisted and fetched itself.
  EXPECT_EQ(persisted_, 1);
  ASSERT_EQ(fetches().size(), 2u);
  EXPECT_FALSE(second->has_value());
  answer_fetch(1);
  ASSERT_TRUE(second->has_value());
  EXPECT_TRUE(second->value().has_value());
  EXPECT_TRUE(client_has_session(alice2_));
  EXPECT_EQ(registry_->size(), 0u);
}

TEST_F(SessionEstablisherTest, FetchHasATimeLimitAndALaterCallRetries) {
  auto first = start(establisher().ensure_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  advance(ferrule::ferrobase::prekeys::kPrekeyFetchTimeout - std::chrono::seconds(1));
  EXPECT_FALSE(first->has_value());
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(first->has_value());
  ASSERT_FALSE(first->value().has_value());
  ASSERT_NE(first->value().error().iq_error(), nullptr);
  EXPECT_EQ(first->value().error().iq_error()->kind(), ferrule::request::IqError::Kind::Timeout);
  EXPECT_EQ(registry_->size(), 0u);

  auto retry = start(establisher().ensure_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 2u);
  answer_fetch(1);
  ASSERT_TRUE(retry->has_value());
  EXPECT_TRUE(retry->value().has_value());
  EXPECT_TRUE(client_has_session(alice0_));
}

TEST_F(SessionEstablisherTest, WaiterGivesUpAfterThreeAbandonments) {
  // Another caller holds the address and gives it up each time; after
  // each round it claims it again before the waiter can.
  std::optional<SessionClaim> other = registry_->claim(std::vector<Jid>{alice2_});
  on_persist_ = [this, &other] { other = registry_->claim(std::vector<Jid>{alice2_}); };
  auto waiter = start(establisher().ensure_sessions({alice2_}));
  settle();
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(waiter->has_value());
    other.reset();
    settle();
  }
  ASSERT_TRUE(waiter->has_value());
  ASSERT_FALSE(waiter->value().has_value());
  EXPECT_EQ(waiter->value().error().kind(), SessionError::Kind::Abandoned);
  EXPECT_EQ(waiter->value().error().message(),
            "session establishment for 1 address(es) was abandoned by 3 successive callers");
  EXPECT_EQ(persisted_, 3);
  EXPECT_TRUE(fetches().empty());
  other.reset();
  EXPECT_EQ(registry_->size(), 0u);
}

TEST_F(SessionEstablisherTest, FailedPersistEndsTheCall) {
  hooks_.persist_signal_state = []() -> Task<std::expected<void, std::string>> {
    co_return std::unexpected(std::string("disk full"));
  };
  std::optional<SessionClaim> other = registry_->claim(std::vector<Jid>{alice2_});
  auto waiter = start(establisher().ensure_sessions({alice2_}));
  settle();
  other.reset();
  settle();
  ASSERT_TRUE(waiter->has_value());
  ASSERT_FALSE(waiter->value().has_value());
  EXPECT_EQ(waiter->value().error().message(), "persisting the Signal state: disk full");
}

TEST_F(SessionEstablisherTest, RefusedDevicesRefreshTheirUsersAnd406FailsTheCall) {
  struct Case {
    std::uint16_t code;
    bool fails;
  };
  for (const auto c : {Case{404, false}, Case{406, true}}) {
    SCOPED_TRACE(c.code);
    refreshed_.clear();
    sink_->written.clear();
    auto done = start(establisher().establish_sessions({alice0_, alice2_}));
    settle();
    ASSERT_EQ(fetches().size(), 1u);
    const auto written = fetches();
    const Node& request = written[0];
    // alice's primary answers with a bundle; her companion is refused.
    auto answer = local::pre_key_answer(request, directory_);
    auto& users = std::get<std::vector<Node>>(*std::get<std::vector<Node>>(*answer.content)[0].content);
    users[1] = NodeBuilder("user").attr_jid("jid", alice2_)
                   .children({NodeBuilder("error").attr("code", std::to_string(c.code)).build()})
                   .build();
    EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(std::move(answer))));
    settle();
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ(refreshed_, std::vector<Jid>{alice2_.to_bare()});
    EXPECT_TRUE(client_has_session(alice0_));
    EXPECT_FALSE(client_has_session(alice2_));
    if (c.fails) {
      ASSERT_FALSE(done->value().has_value());
      EXPECT_EQ(done->value().error().kind(), SessionError::Kind::DevicesRejected);
    } else {
      ASSERT_TRUE(done->value().has_value());
      EXPECT_EQ(done->value()->succeeded, 1u);
    }
  }
}

TEST_F(SessionEstablisherTest, BundleWithForgedSignatureBuildsNoSession) {
  auto done = start(establisher().establish_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  auto answer = local::pre_key_answer(fetches()[0], directory_);
  auto& list = std::get<std::vector<Node>>(*answer.content)[0];
  auto& user = std::get<std::vector<Node>>(*list.content)[0];
  for (auto& child : std::get<std::vector<Node>>(*user.content)) {
    if (child.tag.view() != "skey") continue;
    for (auto& part : std::get<std::vector<Node>>(*child.content)) {
      if (part.tag.view() == "signature") std::get<Bytes>(*part.content)[5] ^= 0x01;
    }
  }
  EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(std::move(answer))));
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value());
  EXPECT_EQ(done->value()->succeeded, 0u);
  EXPECT_EQ(done->value()->missing, 1u);
  EXPECT_FALSE(client_has_session(alice0_));
}

TEST_F(SessionEstablisherTest, BundlesForDevicesNotAskedForAreIgnored) {
  auto done = start(establisher().establish_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  // The answer carries alice's companion too, which nobody asked for.
  auto widened = NodeBuilder("iq").attr("id", ferrule::client::test::id_of(fetches()[0]))
                     .children({ferrule::ferrobase::prekeys::build_key_request_node(
                         std::vector<Jid>{alice0_, alice2_}, std::nullopt)})
                     .build();
  EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(local::pre_key_answer(widened, directory_))));
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value());
  EXPECT_EQ(done->value()->succeeded, 1u);
  EXPECT_TRUE(client_has_session(alice0_));
  EXPECT_FALSE(client_has_session(alice2_));
}

}  // namespace
}  // namespace ferrule::client::sessions
