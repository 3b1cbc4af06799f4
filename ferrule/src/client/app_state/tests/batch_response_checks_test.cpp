#include "ferrule/src/client/app_state/batch_response_checks.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/support/log_capture.h"

namespace ferrule::client::app_state {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KeepBatchCollection, TakesEachRequestedCollectionOnceAndDropsRepeatsAndStrangers) {
  struct Case {
    const char* name;
    std::vector<Collection> response;
    std::vector<bool> kept;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"each requested once", {Collection::CriticalBlock, Collection::RegularLow}, {true, true}, {}},
      {"repeated requested collection",
       {Collection::CriticalBlock, Collection::CriticalBlock},
       {true, false},
       {"warning Batched sync: response repeated collection critical_block; dropping the duplicate"}},
      {"unrequested collection, even once",
       {Collection::Regular},
       {false},
       {"warning Batched sync: response carried unrequested collection regular; dropping it"}},
      {"unrequested twice warns twice, never enters the seen set",
       {Collection::RegularHigh, Collection::RegularHigh, Collection::RegularLow},
       {false, false, true},
       {"warning Batched sync: response carried unrequested collection regular_high; dropping it",
        "warning Batched sync: response carried unrequested collection regular_high; dropping it"}},
  };
  const CollectionSet requested{Collection::CriticalBlock, Collection::RegularLow};
  for (const auto& test : cases) {
    testkit::support::LogCapture log("Client/AppState");
    CollectionSet seen;
    std::vector<bool> kept;
    for (const auto collection : test.response) kept.push_back(keep_batch_collection(requested, seen, collection));
    EXPECT_EQ(kept, test.kept) << test.name;
    EXPECT_EQ(log.lines(), test.log) << test.name;
  }
}

TEST(KeepBatchCollection, SeenSetIsPerResponse) {
  const CollectionSet requested{Collection::Regular};
  CollectionSet first;
  EXPECT_TRUE(keep_batch_collection(requested, first, Collection::Regular));
  CollectionSet second;
  EXPECT_TRUE(keep_batch_collection(requested, second, Collection::Regular)) << "a new response starts empty";
}

TEST(ReportMutationOutcome, MissingPayloadIsLoggedWithTheIndexLengthAndPassedThrough) {
  testkit::support::LogCapture log("Client/AppState");
  const ReceivedMutation mutation{{"mute", "123@u.zaravuzu.net", "0"}};
  const auto outcome = MutationOutcome::missing_payload("mute", "muteAction");
  EXPECT_EQ(report_mutation_outcome(std::nullopt, "regular_high", mutation, outcome), outcome);
  EXPECT_THAT(log.lines(), ElementsAre("warning mute mutation missing muteAction payload; index has 3 element(s)"));
}

TEST(ReportMutationOutcome, AppliedOutcomeIsSilentAndRecordedOnlyForAChat) {
  testkit::support::LogCapture log("Client/AppState");
  const ReceivedMutation mutation{{"pin_v1", "1@u.zaravuzu.net"}};
  std::vector<std::string> recorded;
  const MutationRecorder record = [&](const Jid& chat, std::string_view collection, const ReceivedMutation& seen,
                                      const MutationOutcome& outcome) {
    recorded.push_back(chat.to_string() + "|" + std::string(collection) + "|" + seen.index.front() + "|" +
                       std::to_string(static_cast<int>(outcome.kind)));
  };
  EXPECT_EQ(report_mutation_outcome(std::nullopt, "regular_low", mutation, MutationOutcome::applied(), record),
            MutationOutcome::applied());
  EXPECT_THAT(recorded, IsEmpty()) << "no chat, nothing recorded";

  const auto chat = Jid::parse("1@u.zaravuzu.net");
  ASSERT_TRUE(chat);
  EXPECT_EQ(report_mutation_outcome(*chat, "regular_low", mutation, MutationOutcome::applied(), record),
            MutationOutcome::applied());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], chat->to_string() + "|regular_low|pin_v1|0");
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace ferrule::client::app_state
