// The sender-key rotation probe: found or not, due from iteration 1000 of
// the current state's chain on, read through the cache from the store.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store/sender_key_rotation.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store {
namespace {

using testing::MemoryKeyStore;
using testkit::support::run_task;

/// A state given as (chain id, iteration); the current state is the last.
struct StateSpec {
  std::uint32_t chain_id;
  std::uint32_t iteration;
};

SenderKeyRecord record_of(const std::vector<StateSpec>& states) {
  SenderKeyRecord record;
  for (const auto& st : states) {
    const Bytes chain_key(32, static_cast<std::uint8_t>(st.chain_id));
    ferrule::ferrobase::libsignal::core::PublicKey32 signing{};
    signing.fill(9);
    EXPECT_TRUE(record.add_state(3, st.chain_id, st.iteration, chain_key, signing, std::nullopt));
  }
  return record;
}

class SenderKeyRotationTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryKeyStore store;
  std::shared_ptr<SignalCache> cache = SignalCache::create();

  SenderKeyRotationProbe probe(const std::string& name) {
    auto result = run_task(io, sender_key_rotation_due(*cache, store, name));
    EXPECT_TRUE(result.has_value());
    return result.value_or(SenderKeyRotationProbe{});
  }
};

TEST_F(SenderKeyRotationTest, DueFromIteration1000OfTheCurrentState) {
  struct Case {
    std::vector<StateSpec> states;
    bool due;
  };
  const Case cases[] = {
      {{{1, 0}}, false},
      {{{1, 999}}, false},
      {{{1, 1000}}, true},
      {{{1, 0xFFFFFFFF}}, true},
      {{{1, 5000}, {2, 10}}, false},  // an older state's iteration does not count
      {{{1, 10}, {2, 1000}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "group@g:me@u.0#" + std::to_string(n++);
    store.sender_keys[name] = record_of(c.states).to_stored(std::nullopt);
    EXPECT_EQ(probe(name), (SenderKeyRotationProbe{true, c.due})) << name;
  }
  EXPECT_EQ(store.count("get_sender_key"), std::size(cases)) << "each record was read from the store once";
}

TEST_F(SenderKeyRotationTest, MissingRecordsAndStatesAreNeverDue) {
  EXPECT_EQ(probe("nobody"), (SenderKeyRotationProbe{false, false}));
  run_task(io, cache->store_sender_key("empty", SenderKeyRecord{}));
  EXPECT_EQ(probe("empty"), (SenderKeyRotationProbe{true, false}));
  auto without_chain = record_of({{1, 4000}});
  without_chain.states.front().chain_key.reset();
  run_task(io, cache->store_sender_key("no-chain", std::move(without_chain)));
  EXPECT_EQ(probe("no-chain"), (SenderKeyRotationProbe{true, false}));
}

TEST_F(SenderKeyRotationTest, TheProbeChangesNothingAndPassesStoreErrorsOn) {
  store.sender_keys["g"] = record_of({{1, 1200}}).to_stored(std::nullopt);
  EXPECT_TRUE(probe("g").rotation_due);
  EXPECT_EQ(run_task(io, cache->stats()).sender_key_dirty, 0u);
  store.set_failing("get_sender_key");
  const auto failed = run_task(io, sender_key_rotation_due(*cache, store, "other"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, SignalCacheErrorCode::Store);
}

}  // namespace
}  // namespace ferrule::ferrobase::store
