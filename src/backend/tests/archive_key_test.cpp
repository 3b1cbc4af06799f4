#include "src/backend/archive_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace orvo::backend::archive_key {
namespace {

namespace fs = std::filesystem;
using testkit::support::write_file;

TEST(ArchiveKey, PlainOrMissingArchivesHaveNoKeyToMove) {
  const testkit::support::TempDir dir("orvo-archive-key");
  fs::create_directories(dir / "state");
  const auto to = dir / "state/accounts/1/archive.db";
  EXPECT_TRUE(move_to_account(dir / "state/archive.db", to));
  EXPECT_TRUE(fs::is_directory(to.parent_path()));
  write_file(dir / "state/archive.db", std::string("SQLite format 3\0rest", 20));
  EXPECT_TRUE(move_to_account(dir / "state/archive.db", to));
  write_file(dir / "state/archive.db", "\x8f\x11 encrypted page bytes..");
  const auto moved = move_to_account(dir / "state/archive.db", to);
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("credential store"), std::string::npos);
  EXPECT_TRUE(move_to_account(dir / "state/archive.db", dir / "state/./archive2.db")) << "same folder";
  // An encrypted archive that has moved already still has its key to move.
  fs::rename(dir / "state/archive.db", to);
  const auto after_the_archive = move_to_account(dir / "state/archive.db", to);
  ASSERT_FALSE(after_the_archive);
  EXPECT_NE(after_the_archive.error().find("credential store"), std::string::npos);
}

}  // namespace
}  // namespace orvo::backend::archive_key
