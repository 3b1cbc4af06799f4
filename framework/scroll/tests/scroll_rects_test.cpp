#include "framework/scroll/scroll_rects.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace framework::scroll {
namespace {

TEST(ScrollRects, KeepsPushOrderAndTakeEmptiesTheList) {
  ScrollRects list;
  push_rect_request(list, kChatListArea, AreaRect{0, 0, 300, 700});
  push_rect_request(list, kMessageListArea, AreaRect{300, 40, 1180, 700});
  const auto seen = list.snapshot();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (ScrollRect{kChatListArea, AreaRect{0, 0, 300, 700}}));
  EXPECT_EQ(seen[1].kind, kMessageListArea);
  EXPECT_EQ(list.take().size(), 2u);
  EXPECT_TRUE(list.snapshot().empty());
}

TEST(ScrollRects, PushesFromSeveralThreadsAreAllKept) {
  ScrollRects list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 500; ++i) {
        push_rect_request(list, kMessageListArea, AreaRect{float(t), float(i), 0, 0});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list.snapshot().size(), 2000u);
}

}  // namespace
}  // namespace framework::scroll
