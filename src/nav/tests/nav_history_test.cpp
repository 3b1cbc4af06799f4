#include "src/nav/nav_history.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::nav {
namespace {

NavLocation chat(std::string id, std::uint8_t view = 1) { return NavLocation{std::move(id), view}; }

TEST(NavHistory, BackStackKeepsTheNewest64Places) {
  NavHistory history;
  for (int i = 0; i < 70; ++i) history.visit(chat("c" + std::to_string(i)));
  ASSERT_EQ(history.back_stack().size(), 64u);
  EXPECT_EQ(history.back_stack().front(), chat("c5")) << "the 6 oldest are gone";
  EXPECT_EQ(history.back_stack().back(), chat("c68"));
  EXPECT_EQ(history.current(), chat("c69"));
}

TEST(NavHistory, VisitingTheCurrentPlaceChangesNothing) {
  NavHistory history;
  history.visit(chat("a"));
  history.visit(chat("b"));
  ASSERT_TRUE(history.back());
  ASSERT_EQ(history.forward_stack().size(), 1u);
  history.visit(chat("a"));
  EXPECT_EQ(history.forward_stack().size(), 1u);
  EXPECT_TRUE(history.back_stack().empty());
}

TEST(NavHistory, PlacesDifferByViewAndByChatPresence) {
  EXPECT_NE(chat("a", 1), chat("a", 2));
  EXPECT_NE((NavLocation{std::nullopt, 1}), chat("a", 1));
  EXPECT_EQ((NavLocation{std::nullopt, 3}), (NavLocation{std::nullopt, 3}));
}

TEST(NavHistory, BackAndForwardWalkLikeABrowser) {
  NavHistory history;
  history.visit(chat("A"));
  history.visit(chat("B"));
  history.visit(chat("C"));
  EXPECT_EQ(history.back(), chat("B"));
  ASSERT_EQ(history.forward_stack().size(), 1u);
  EXPECT_EQ(history.forward_stack().back(), chat("C"));
  EXPECT_EQ(history.back(), chat("A"));
  EXPECT_EQ(history.back(), std::nullopt);
  EXPECT_EQ(history.current(), chat("A")) << "back on an empty stack leaves current alone";
  EXPECT_EQ(history.forward(), chat("B"));
  EXPECT_EQ(history.back_stack().size(), 1u);
  history.visit(chat("D"));
  EXPECT_TRUE(history.forward_stack().empty());
  EXPECT_EQ(history.back_stack().size(), 2u);
}

TEST(NavHistory, ForgetRemovesAChatEverywhere) {
  NavHistory history;
  history.visit(chat("x", 1));
  history.visit(chat("y", 1));
  history.visit(chat("x", 2));
  history.visit(chat("z", 1));
  ASSERT_TRUE(history.back());  // current x/2, forward [z]
  history.visit(chat("y", 2));  // forward emptied; back [x1, y1, x2]
  ASSERT_TRUE(history.back());  // current x/2, forward [y2]
  history.forget("x");
  EXPECT_EQ(history.current(), std::nullopt);
  ASSERT_EQ(history.back_stack().size(), 1u);
  EXPECT_EQ(history.back_stack()[0], chat("y", 1));
  ASSERT_EQ(history.forward_stack().size(), 1u);

  // With no current place a visit only sets it; the forward stack stays.
  history.visit(chat("w"));
  EXPECT_EQ(history.current(), chat("w"));
  EXPECT_EQ(history.forward_stack().size(), 1u);
  EXPECT_EQ(history.back_stack().size(), 1u);
}

TEST(NavHistory, ClearEmptiesEverything) {
  NavHistory history;
  history.visit(chat("a"));
  history.visit(chat("b"));
  ASSERT_TRUE(history.back());
  history.clear();
  EXPECT_TRUE(history.back_stack().empty());
  EXPECT_TRUE(history.forward_stack().empty());
  EXPECT_EQ(history.current(), std::nullopt);
  EXPECT_EQ(history.forward(), std::nullopt);
}

}  // namespace
}  // namespace orvo::nav
