// Tests of the client's connection-scoped state: the group-refresh
// registry (gates and waiters) and its reset, the byte accountant of
// downloads and the in-flight guards.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/registries/byte_accountant.h"
#include "ferrule/src/client/registries/group_refresh_registry.h"
#include "ferrule/src/client/registries/in_flight_guards.h"
#include "ferrule/src/client/tests/client_fixture.h"

namespace ferrule::client::registries {
namespace {

using ferrule::ferrobase::runtime::make_one_shot;
using ferrule::ferrobase::runtime::OneShotReceiver;

Jid cm_jid(std::string_view text) { return *Jid::parse(text); }

class ConnectionMapsTest : public ferrule::client::test::ClientFixture {
 protected:
  /// Starts a task that waits on `receiver`; the flag says what it saw:
  /// none while waiting, then the value, or false when the hand-over closed.
  std::shared_ptr<std::optional<bool>> await_answer(OneShotReceiver<bool> receiver) {
    auto seen = std::make_shared<std::optional<bool>>();
    auto holder = std::make_shared<OneShotReceiver<bool>>(std::move(receiver));
    start([](std::shared_ptr<OneShotReceiver<bool>> r, std::shared_ptr<std::optional<bool>> out) -> ferrule::ferrobase::support::Task<bool> {
      co_await r->wait();
      const auto value = r->take();
      out->emplace(value.has_value() && *value);
      co_return true;
    }(holder, seen));
    return seen;
  }
};

TEST_F(ConnectionMapsTest, ResetWakesEveryWaiterWithAClosedHandOver) {
  auto registry = client_->group_refresh_registry();
  ASSERT_EQ(registry, client_->group_refresh_registry());  // one per client
  std::vector<std::shared_ptr<std::optional<bool>>> seen;
  for (const auto* key : {"g1", "g2", "g3"}) {
    auto [responder, receiver] = make_one_shot<bool>(io_.get_executor());
    registry->add_waiter(key, std::move(responder));
    seen.push_back(await_answer(std::move(receiver)));
  }
  settle();
  for (const auto& s : seen) EXPECT_FALSE(s->has_value());  // all still waiting
  EXPECT_EQ(registry->waiter_count(), 3u);
  static_cast<void>(registry->gate(client_->connection_generation(), cm_jid("123-456@g.zaravuzu.net")));

  client_->reset_connection_maps();
  settle();
  for (const auto& s : seen) EXPECT_EQ(*s, std::optional<bool>(false));
  EXPECT_EQ(registry->waiter_count(), 0u);
  EXPECT_EQ(registry->gate_count(), 0u);

  // Resetting empty tables changes nothing visible.
  client_->reset_connection_maps();
  EXPECT_EQ(registry->waiter_count(), 0u);
}

TEST_F(ConnectionMapsTest, AnsweredWaiterGetsItsValue) {
  auto registry = client_->group_refresh_registry();
  auto [responder, receiver] = make_one_shot<bool>(io_.get_executor());
  registry->add_waiter("g", std::move(responder));
  auto seen = await_answer(std::move(receiver));
  auto taken = registry->take_waiter("g");
  EXPECT_EQ(taken.send(true), std::nullopt);
  settle();
  EXPECT_EQ(*seen, std::optional<bool>(true));
  EXPECT_FALSE(registry->take_waiter("g").is_open());
}

TEST(GroupRefreshGateTest, OneGatePerGenerationAndGroup) {
  GroupRefreshRegistry registry;
  const auto group = cm_jid("123-456@g.zaravuzu.net");
  const auto first = registry.gate(1, group);
  EXPECT_EQ(registry.gate(1, group), first);
  const auto other_generation = registry.gate(2, group);
  EXPECT_NE(other_generation, first);
  EXPECT_EQ(registry.gate_count(), 2u);

  // Only the very gate is removed.
  registry.remove_gate_if_same(1, group, other_generation);
  EXPECT_EQ(registry.gate_count(), 2u);
  registry.remove_gate_if_same(1, group, first);
  EXPECT_EQ(registry.gate_count(), 1u);
  EXPECT_NE(registry.gate(1, group), first);  // a later refresh gets a new gate

  // A gate removed by the reset stays usable by its holder.
  registry.reset();
  EXPECT_EQ(registry.gate_count(), 0u);
  EXPECT_TRUE(first->try_lock().has_value());
}

TEST(GroupRefreshGateTest, TheAgentCountsExceptOnUserLidAndHostedServers) {
  auto with_agent = [](Jid jid, std::uint8_t agent) {
    jid.agent = agent;
    return jid;
  };
  const auto user = cm_jid("15550001@u.zaravuzu.net");
  EXPECT_TRUE(same_gate_jid(user, with_agent(user, 1)));
  const auto lid = cm_jid("900100@lid");
  EXPECT_TRUE(same_gate_jid(lid, with_agent(lid, 7)));
  const auto group = cm_jid("123-456@g.zaravuzu.net");
  EXPECT_FALSE(same_gate_jid(group, with_agent(group, 1)));
  EXPECT_FALSE(same_gate_jid(user, user.with_device(2)));
  EXPECT_FALSE(same_gate_jid(user, cm_jid("15550002@u.zaravuzu.net")));

  GroupRefreshRegistry registry;
  EXPECT_EQ(registry.gate(1, user), registry.gate(1, with_agent(user, 1)));
  EXPECT_NE(registry.gate(1, group), registry.gate(1, with_agent(group, 1)));
}

TEST(ByteAccountantTest, TotalsFollowTheReportedSizesAndAStaleEpochCountsNothing) {
  auto accountant = ByteAccountant::create();
  auto reservation = accountant->reserve();
  const struct {
    std::uint64_t size;
    std::uint64_t total;
  } steps[] = {{100, 100}, {40, 40}, {300, 300}};
  for (const auto& step : steps) {
    reservation.update(step.size);
    EXPECT_EQ(accountant->total(), step.total);
  }
  EXPECT_EQ(accountant->peak(), 300u);

  auto second = accountant->reserve();
  second.update(~std::uint64_t{0});  // saturates
  EXPECT_EQ(accountant->total(), ~std::uint64_t{0});
  // Saturation loses the first share: taking the huge one back leaves 0.
  second.update(0);
  EXPECT_EQ(accountant->total(), 0u);

  accountant->new_epoch();
  reservation.update(5'000);
  EXPECT_EQ(accountant->total(), 0u);
  EXPECT_EQ(accountant->peak(), 0u);
  EXPECT_EQ(reservation.last_size(), 5'000u);
}

TEST(InFlightGuardTest, AnOldGuardNeverClearsANewerEntry) {
  auto registry = InFlightRegistry::create();
  auto old_guard = registry->enter("call-1");
  auto new_guard = registry->enter("call-1");
  old_guard.release();
  EXPECT_TRUE(registry->contains("call-1"));
  new_guard.release();
  EXPECT_FALSE(registry->contains("call-1"));
  {
    auto scoped = registry->enter("call-2");
    EXPECT_EQ(registry->size(), 1u);
  }
  EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace ferrule::client::registries
