#include "src/backend/archive_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvo::backend::archive_key {
namespace {

namespace fs = std::filesystem;

TEST(ArchiveKey, PlainOrMissingArchivesHaveNoKeyToMove) {
  const auto dir = fs::temp_directory_path() / ("orvo-archive-key-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "state");
  const auto to = dir / "state/accounts/1/archive.db";
  EXPECT_TRUE(move_to_account(dir / "state/archive.db", to));
  EXPECT_TRUE(fs::is_directory(to.parent_path()));
  std::ofstream(dir / "state/archive.db", std::ios::binary) << std::string("SQLite format 3\0rest", 20);
  EXPECT_TRUE(move_to_account(dir / "state/archive.db", to));
  std::ofstream(dir / "state/archive.db", std::ios::binary) << "\x8f\x11 encrypted page bytes..";
  const auto moved = move_to_account(dir / "state/archive.db", to);
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("credential store"), std::string::npos);
  EXPECT_TRUE(move_to_account(dir / "state/archive.db", dir / "state/./archive2.db")) << "same folder";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvo::backend::archive_key
