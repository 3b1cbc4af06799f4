// The start-up load of the mapping cache from the store, and many learners
// of competing pairs at once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/lid_pn/tests/mapping_fixture.h"

namespace ferrule::client::lid_pn::testing {
namespace {

namespace ops = ferrule::cache::lid_pn_cache;

TEST_F(MappingTest, WarmUpLoadsStoredPairsAsSettledSoRelearningWritesNothing) {
  ASSERT_TRUE(run(store->put_lid_mapping({"110001", "15550100001", 40, "usync", 40})));
  ASSERT_TRUE(run(store->put_lid_mapping({"110002", "15550100002", 41, "blocklist_active", 41})));
  std::vector<std::vector<std::string>> journal;
  mapping->deps().pairs->set_change_journal(
      [&](std::vector<std::string> users) { journal.push_back(std::move(users)); });

  ASSERT_TRUE(run(mapping->warm_up_from_store()));

  EXPECT_TRUE(run(mapping->is_settled_pair("15550100001", "110001")));
  EXPECT_TRUE(run(mapping->is_settled_pair("15550100002", "110002")));
  EXPECT_EQ(by_lid("110002")->learning_source, LearningSource::BlocklistActive);
  ASSERT_EQ(journal.size(), 1u) << "one journal change for the whole load";
  EXPECT_EQ(journal[0].size(), 4u);
  const int writes = store->mapping_writes;
  add("110001", "15550100001");
  EXPECT_EQ(store->mapping_writes, writes);
}

TEST_F(MappingTest, WarmUpOfAnEmptyStoreLoadsNothingAndAFailedReadIsReturned) {
  ASSERT_TRUE(run(mapping->warm_up_from_store()));
  EXPECT_EQ(mapping->deps().pairs->change_log().last_seq(), 0u);

  ASSERT_TRUE(run(store->put_lid_mapping({"120001", "15550200001", 1, "usync", 1})));
  store->refuse_mapping_reads = true;
  const auto warmed = run(mapping->warm_up_from_store());
  ASSERT_FALSE(warmed);
  EXPECT_NE(warmed.error().message().find("mapping read refused"), std::string::npos)
      << warmed.error().message();
  EXPECT_FALSE(by_lid("120001"));
}

// Learners of competing pairs for four LIDs run at once; afterwards every
// LID's cached pair is its stored row, is settled, and no lock or open
// write is left behind.
TEST_F(MappingTest, ManyConcurrentLearnersLeaveCacheAndStoreInAgreement) {
  constexpr int kLearners = 24;
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  for (int i = 0; i < kLearners; ++i) {
    auto learner = [](std::shared_ptr<LidPnMapping> m, int n, std::atomic<int>* finished,
                      std::atomic<int>* failures) -> ferrule::ferrobase::support::Task<void> {
      auto added = co_await m->add_mapping("13000" + std::to_string(n % 4), "1555030" + std::to_string(n),
                                           LearningSource::Usync);
      if (!added) failures->fetch_add(1);
      finished->fetch_add(1);
    };
    boost::asio::co_spawn(io, learner(mapping, i, &done, &failed),
                          ferrule::ferrobase::support::log_stray_exception{"learner"});
  }
  auto wait_all = [](std::atomic<int>* finished) -> ferrule::ferrobase::support::Task<void> {
    while (finished->load() < kLearners) {
      auto executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
  };
  run(wait_all(&done));

  EXPECT_EQ(failed.load(), 0);
  for (int l = 0; l < 4; ++l) {
    const std::string lid = "13000" + std::to_string(l);
    const auto cached = by_lid(lid);
    const auto stored = row(lid);
    ASSERT_TRUE(cached && stored) << lid;
    EXPECT_EQ(*cached->phone_number, stored->phone_number) << lid;
    EXPECT_TRUE(run(mapping->is_settled_pair(*cached->phone_number, lid))) << lid;
  }
  EXPECT_TRUE(mapping->lock().try_lock());
  EXPECT_TRUE(topology->lock_waiting() == 0);
  EXPECT_EQ(mapping->deps().pairs->change_log().writers(), 0u);
}

}  // namespace
}  // namespace ferrule::client::lid_pn::testing
