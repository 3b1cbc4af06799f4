// Deciding join requests: the value's two constructors and the request
// each one builds.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/groups/membership_requests.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using testing::group_jid;
using testing::lid_jid;
using testing::pn_jid;

TEST(MembershipRequestsTest, ApproveAndRejectDifferOnlyInTheChild) {
  const std::vector<Jid> people{pn_jid("15550001"), lid_jid("42")};
  const auto approve = MembershipRequestsAction::approve(group_jid("120363"), people);
  const auto reject = MembershipRequestsAction::reject(group_jid("120363"), people);
  EXPECT_TRUE(approve.approve_requests);
  EXPECT_FALSE(reject.approve_requests);
  EXPECT_EQ(approve.participants, people);
  EXPECT_EQ(reject.participants, people);

  for (const auto& [action, child] : {std::pair{approve, "approve"}, std::pair{reject, "reject"}}) {
    SCOPED_TRACE(child);
    const auto query = membership_requests_action(action);
    EXPECT_EQ(query.namespace_, "w:g2");
    EXPECT_EQ(query.type, IqType::Set);
    EXPECT_EQ(query.to, group_jid("120363"));
    const auto& node = std::get<std::vector<Node>>(*query.content).at(0);
    EXPECT_EQ(std::string_view(node.tag), "membership_requests_action");
    ASSERT_EQ(node.children()->size(), 1u);
    const auto& decision = node.children()->at(0);
    EXPECT_EQ(std::string_view(decision.tag), child);
    ASSERT_EQ(decision.children()->size(), 2u);
    EXPECT_EQ(decision.children()->at(0).as_ref().attr("jid")->to_jid(), people[0]);
    EXPECT_EQ(decision.children()->at(1).as_ref().attr("jid")->to_jid(), people[1]);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
