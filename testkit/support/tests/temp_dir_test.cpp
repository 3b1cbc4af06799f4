#include "testkit/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testkit/support/file_io.h"

namespace testkit::support {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsAPrivateFolderThatIsRemovedWithItsContents) {
  fs::path kept;
  {
    TempDir dir("orvo-support-test");
    kept = dir.path();
    ASSERT_TRUE(fs::is_directory(kept));
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    write_file(dir / "nested/deeper/file.txt", "content");
    EXPECT_EQ(read_file(dir / "nested/deeper/file.txt"), "content");
    // A folder the test made unwritable must not survive the clean-up.
    fs::permissions(dir / "nested", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, TwoFoldersNeverShareAName) {
  TempDir first("orvo-support-test");
  TempDir second("orvo-support-test");
  EXPECT_NE(first.path(), second.path());
}

TEST(FileIo, ReadsAndWritesBinaryContentExactly) {
  TempDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  write_file(dir / "blob", bytes);
  EXPECT_EQ(read_file(dir / "blob"), bytes);
  write_file(dir / "blob", "x");
  EXPECT_EQ(read_file(dir / "blob"), "x");
}

}  // namespace
}  // namespace testkit::support
