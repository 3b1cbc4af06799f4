#include "ferrule/src/client/lifecycle/background_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"

namespace ferrule::client::lifecycle::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Node privacy_answer(std::vector<std::pair<std::string, std::string>> categories) {
  std::vector<Node> children;
  for (auto& [name, value] : categories) {
    children.push_back(NodeBuilder("category").attr("name", name).attr("value", value).build());
  }
  return NodeBuilder("privacy").children(std::move(children)).build();
}

class BackgroundInitTest : public LifecycleFixture {
 protected:
  std::shared_ptr<bool> start_queries(std::uint64_t generation) {
    auto done = start(send_background_init_queries(client_, services_, generation));
    settle();
    return done;
  }
  void set_read_receipts(bool disabled) {
    auto set = start(persistence_->modify_device(ferrule::ferrobase::store::device::SetReadReceiptsDisabled{disabled}));
    settle();
  }
};

TEST_F(BackgroundInitTest, GuardsLogOnlyTheirOwnLine) {
  {
    DebugLog log("ferrule::client::node_io");
    auto done = start_queries(client_->connection_generation() + 1);
    EXPECT_TRUE(*done);
    EXPECT_THAT(log.lines(), ElementsAre("debug Skipping background init queries: connection generation changed"));
  }
  client_->set_connected(false);
  DebugLog log("ferrule::client::node_io");
  auto done = start_queries(client_->connection_generation());
  EXPECT_TRUE(*done);
  EXPECT_THAT(log.lines(), ElementsAre("debug Skipping background init queries: connection closed"));
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_TRUE(services_->calls.empty());
}

TEST_F(BackgroundInitTest, AFailingQueryNeitherCancelsNorDelaysTheOthers) {
  services_->digest = std::unexpected(unavailable("pre-key digest validation"));
  DebugLog log("ferrule::client::node_io");
  auto done = start_queries(client_->connection_generation());
  // All three IQs are in flight at once, before any answer.
  EXPECT_EQ(written_with_child("props").size(), 1u);
  EXPECT_EQ(written_with_child("privacy").size(), 1u);
  ASSERT_EQ(sink_->written.size(), 3u);
  ASSERT_TRUE(answer("props", "error"));
  EXPECT_FALSE(*done) << "waits for every query";
  // The blocklist request has no child: answer it by its id.
  for (const auto& node : sink_->written) {
    if (node.attr_str("xmlns")->view() != "blocklist") continue;
    ASSERT_TRUE(client_->deliver_response(std::make_shared<const Node>(
        NodeBuilder("iq").attr("id", node.attr_str("id")->str()).attr("type", "result").build())));
  }
  settle();
  ASSERT_TRUE(answer("privacy", "result", {privacy_answer({{"readreceipts", "none"}})}));
  ASSERT_TRUE(*done);
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains(::testing::StartsWith("warning Background init: Failed to fetch props: ServerError")));
  EXPECT_THAT(lines, Contains("warning Background init: Failed to validate digest key: pre-key digest validation is not "
                              "available in this client"));
  EXPECT_TRUE(persistence_->device_snapshot()->read_receipts_disabled) << "the privacy answer was still handled";
  EXPECT_EQ(store_->saves, 1) << "written at once";
  EXPECT_THAT(services_->calls, Contains("prune"));
}

TEST_F(BackgroundInitTest, ReadReceiptsAreStoredOnlyWhenTheyChangeAndTheGenerationHolds) {
  struct Case {
    const char* name;
    bool before;
    std::vector<std::pair<std::string, std::string>> answer;
    bool retire;
    bool after;
    int saves;
  };
  const std::vector<Case> cases = {
      {"missing category turns a true flag off", true, {{"last", "none"}}, false, false, 1},
      {"none with the flag already set writes nothing", true, {{"readreceipts", "none"}}, false, true, 0},
      {"a retired generation writes nothing", false, {{"readreceipts", "none"}}, true, false, 0},
  };
  for (const auto& test : cases) {
    set_read_receipts(test.before);
    store_->saves = 0;
    sink_->written.clear();
    auto done = start_queries(client_->connection_generation());
    if (test.retire) (void)client_->advance_generation();
    ASSERT_TRUE(answer("privacy", "result", {privacy_answer(test.answer)})) << test.name;
    ASSERT_TRUE(answer("props", "error"));
    for (const auto& node : sink_->written) {
      if (node.attr_str("xmlns")->view() != "blocklist") continue;
      (void)client_->deliver_response(std::make_shared<const Node>(
          NodeBuilder("iq").attr("id", node.attr_str("id")->str()).attr("type", "error").build()));
    }
    settle();
    ASSERT_TRUE(*done) << test.name;
    EXPECT_EQ(persistence_->device_snapshot()->read_receipts_disabled, test.after) << test.name;
    EXPECT_EQ(store_->saves, test.saves) << test.name;
  }
}

TEST_F(BackgroundInitTest, ExpectedDisconnectDropsEveryResultSilentlyButStillPrunesTokens) {
  services_->devices = std::unexpected(unavailable("own device re-sync"));
  services_->prune = std::unexpected(unavailable("trusted-contact token pruning"));
  DebugLog log("ferrule::client::node_io");
  DebugLog accessors("ferrule::client::accessors");
  auto done = start_queries(client_->connection_generation());
  client_->set_expected_disconnect(true);
  ASSERT_TRUE(answer("privacy", "result", {privacy_answer({{"readreceipts", "none"}})}));
  client_->connection_ended();  // the other two requests end
  settle();
  ASSERT_TRUE(*done);
  EXPECT_FALSE(persistence_->device_snapshot()->read_receipts_disabled);
  EXPECT_EQ(store_->saves, 0);
  EXPECT_THAT(services_->calls, Contains("prune"));
  const auto lines = log.lines();
  EXPECT_THAT(lines, ElementsAre("debug Sending background initialization queries (Props, Blocklist, Privacy, Digest, "
                                 "Devices)..."));
  EXPECT_THAT(accessors.lines(), IsEmpty());
}

TEST_F(BackgroundInitTest, DeviceResyncFailureGoesThroughThePresenceFailureRule) {
  services_->devices = std::unexpected(unavailable("own device re-sync"));
  DebugLog accessors("ferrule::client::accessors");
  DebugLog log("ferrule::client::node_io");
  auto done = start_queries(client_->connection_generation());
  client_->connection_ended();
  settle();
  ASSERT_TRUE(*done);
  EXPECT_THAT(accessors.lines(),
              ElementsAre("warning Failed sync own device list: own device re-sync is not available in this client"));
  EXPECT_THAT(log.lines(), Contains(::testing::StartsWith("warning Background init: Failed to fetch props: ")));
}

}  // namespace
}  // namespace ferrule::client::lifecycle::test
