// The app-state snapshot recovery ask: the switch, the decision, one ask
// per collection within its window, and a failed send that ends the ask.
#include "ferrule/src/pdo/operations/snapshot_recovery.h"

#include <chrono>

#include "ferrule/ferrobase/appstate/app_state_error.h"
#include "ferrule/src/pdo/operations/tests/pdo_ops_fixture.h"

namespace ferrule::pdo::operations::test {
namespace {

using ::testing::Contains;

using AskResult = std::expected<std::optional<std::string>, GeneralError>;

class SnapshotAskTest : public PdoOpsFixture {
 protected:
  void SetUp() override { make_client(pdo_jid("15550001111@u.zaravuzu.net"), pdo_jid("900111:4@lid")); }
  AskResult ask(std::string name) { return wait(recover_app_state_snapshot(client_, std::move(name))); }
};

TEST(SnapshotRecoverySwitch, OnlyFalseInAnyCaseOrZeroTurnsItOff) {
  EXPECT_TRUE(recovery_switched_off(std::string("false")));
  EXPECT_TRUE(recovery_switched_off(std::string("FALSE")));
  EXPECT_TRUE(recovery_switched_off(std::string("fAlSe")));
  EXPECT_TRUE(recovery_switched_off(std::string("0")));
  EXPECT_FALSE(recovery_switched_off(std::nullopt));
  EXPECT_FALSE(recovery_switched_off(std::string("")));
  EXPECT_FALSE(recovery_switched_off(std::string("no")));
  EXPECT_FALSE(recovery_switched_off(std::string("00")));
  EXPECT_FALSE(recovery_switched_off(std::string("false ")));
}

TEST(SnapshotRecoveryCollections, NamesAndLabelsRoundTrip) {
  for (auto c : {Collection::CriticalBlock, Collection::CriticalUnblockLow, Collection::RegularLow,
                 Collection::RegularHigh, Collection::Regular}) {
    EXPECT_EQ(collection_from_name(collection_name(c)), c);
  }
  EXPECT_EQ(collection_label(Collection::RegularLow), "RegularLow");
  EXPECT_FALSE(collection_from_name("regular_medium"));
}

TEST_F(SnapshotAskTest, TheAskGoesToTheOwnLidPrimaryWithTheCollection) {
  const auto asked = ask("regular_high");
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->has_value());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to, pdo_jid("900111@lid")) << "the LID form, device 0, though a phone number is known";
  EXPECT_EQ(sent_[0].id, **asked) << "the request id is the message id";
  const auto& operation = sent_[0].message->protocol_message().peer_data_operation_request_message();
  EXPECT_EQ(operation.peer_data_operation_request_type(),
            ferrule::ferroschema::PeerDataOperationRequestMessage::COMPANION_SYNCD_SNAPSHOT_FATAL_RECOVERY);
  EXPECT_EQ(operation.syncd_collection_fatal_recovery_request().collection_name(), "regular_high");
  EXPECT_EQ(operation.syncd_collection_fatal_recovery_request().timestamp(), 1'767'225'600);
  const auto registered = wait(state_->asks().find("regular_high"));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->request_id, **asked);
}

TEST_F(SnapshotAskTest, OneAskPerCollectionWithinItsWindow) {
  testkit::support::LogCapture log("ferrule::pdo");
  ASSERT_TRUE(ask("regular"));
  const auto second = ask("regular");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_THAT(log.lines(), Contains("debug A recovery for regular is already outstanding; not asking again"));

  // Answered: blocked for 900 s from the answer.
  ASSERT_TRUE(wait(state_->asks().claim(sent_[0].id)));
  advance(std::chrono::seconds(899));
  ASSERT_TRUE(ask("regular"));
  EXPECT_EQ(sent_.size(), 1u);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(ask("regular"));
  EXPECT_EQ(sent_.size(), 2u);
  // Unanswered: 120 s.
  advance(std::chrono::seconds(120));
  ASSERT_TRUE(ask("regular"));
  EXPECT_EQ(sent_.size(), 3u);
}

TEST_F(SnapshotAskTest, AFailedSendEndsTheAskSoTheNextFailureAsksAgain) {
  send_failure_ = true;
  const auto failed = ask("regular_low");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the socket is gone");
  EXPECT_FALSE(wait(state_->asks().find("regular_low")).has_value());
  send_failure_ = false;
  ASSERT_TRUE(ask("regular_low"));
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(SnapshotAskTest, RefusedCollectionsAndAFailedSessionSendNothing) {
  EXPECT_EQ(ask("critical_block").error().message(), "the block list is not recovered from the primary");
  EXPECT_EQ(ask("regular_medium").error().message(), "regular_medium is not an app-state collection this client knows");
  session_failure_ = true;
  EXPECT_EQ(ask("regular").error().message(), "no session with the phone");
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(wait(state_->asks().find("regular")).has_value()) << "no ask is registered before the session";
}

TEST_F(SnapshotAskTest, TheDecisionAsksOnlyForASnapshotMacFailure) {
  using ferrule::ferrobase::appstate::AppStateError;
  testkit::support::LogCapture log("Client/AppState");
  wait(ask_primary_for_snapshot(client_, GeneralError::msg("network down"), Collection::Regular));
  wait(ask_primary_for_snapshot(client_, GeneralError::from(AppStateError::of(AppStateError::Kind::PatchMACMismatch)),
                                Collection::Regular));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log.lines().empty());

  wait(ask_primary_for_snapshot(
      client_, GeneralError::from(AppStateError::of(AppStateError::Kind::SnapshotMACMismatch)), Collection::CriticalBlock));
  EXPECT_THAT(log.lines(),
              Contains("warning Not asking the primary to rebuild CriticalBlock: the block list is not recovered this way"));
  wait(ask_primary_for_snapshot(
      client_, GeneralError::from(AppStateError::of(AppStateError::Kind::SnapshotMACMissing)), Collection::RegularLow));
  EXPECT_THAT(log.lines(),
              Contains("info Asking the primary device to send back RegularLow: its snapshot did not validate here"));
  EXPECT_EQ(sent_.size(), 1u);
}

}  // namespace
}  // namespace ferrule::pdo::operations::test
