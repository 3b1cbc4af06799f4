#include "ferrule/ferrobase/src/socket/frame_buffer_window.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::socket {
namespace {

using FbBytes = std::vector<std::uint8_t>;

TEST(FrameBufferWindow, ResizeAndTruncate) {
  FbBytes buffer{1, 2, 3};
  const std::size_t offset = buffer.size();
  buffer.insert(buffer.end(), 10, 0xAA);
  FrameBufferWindow window(buffer, offset);
  EXPECT_EQ(window.length(), 10u);
  EXPECT_FALSE(window.is_empty());
  window.resize(26, 0);
  EXPECT_EQ(buffer.size(), 29u);
  EXPECT_EQ(FbBytes(buffer.end() - 16, buffer.end()), FbBytes(16, 0));
  EXPECT_EQ(FbBytes(buffer.begin(), buffer.begin() + 3), (FbBytes{1, 2, 3}));
  window.truncate(26);
  EXPECT_EQ(buffer.size(), 29u);
  window.truncate(30);  // longer than the window: nothing changes
  EXPECT_EQ(buffer.size(), 29u);
  window.truncate(10);
  EXPECT_EQ(buffer.size(), 13u);
  window.resize(4, 0);
  EXPECT_EQ(buffer.size(), 7u);
  EXPECT_EQ(window.view().size(), 4u);
  window.mutable_view()[0] = 9;
  EXPECT_EQ(buffer[3], 9);
}

TEST(FrameBufferWindow, EmptyWindow) {
  FbBytes buffer{1, 2};
  FrameBufferWindow window(buffer, buffer.size());
  EXPECT_TRUE(window.is_empty());
  EXPECT_EQ(window.length(), 0u);
  EXPECT_TRUE(window.view().empty());
  window.truncate(0);
  EXPECT_EQ(buffer.size(), 2u);
}

}  // namespace
}  // namespace ferrule::ferrobase::socket
