#include "src/paths/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace orvo::paths {
namespace {

namespace fs = std::filesystem;
using testkit::support::read_file;
using testkit::support::write_file;

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

class Files : public ::testing::Test {
 protected:
  const testkit::support::TempDir temp_{"orvo-files"};
  const fs::path dir_ = temp_.path();
};

TEST_F(Files, TemporaryNamesCarryNamePidAndAFreshCounter) {
  const auto first = temp_path_for(dir_ / "settings.json");
  const auto second = temp_path_for(dir_ / "other.json");
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(first.parent_path(), dir_);
  ASSERT_TRUE(first.filename().string().starts_with(".settings.json." + pid + "."));
  EXPECT_TRUE(first.filename().string().ends_with(".tmp"));
  const auto counter = [&](const fs::path& p, std::string_view name) {
    auto text = p.filename().string().substr(1 + name.size() + 1 + pid.size() + 1);
    return std::stoull(text.substr(0, text.size() - 4));
  };
  EXPECT_EQ(counter(second, "other.json"), counter(first, "settings.json") + 1);
  // A name that is not valid text stays in the same folder.
  const auto odd = temp_path_for(dir_ / "bad\xff.json");
  EXPECT_EQ(odd.parent_path(), dir_);
}

TEST_F(Files, CreateForWriteNeverReusesAnExistingFile) {
  const auto path = dir_ / "left.tmp";
  write_file(path, "leftover");
  const auto file = create_for_write(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, std::errc::file_exists);
  EXPECT_EQ(read_file(path), "leftover");
}

TEST_F(Files, WritesIntoAFolderThatDoesNotExistYet) {
  const auto target = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_atomically(target, std::string_view("{\"x\":1}")));
  EXPECT_EQ(read_file(target), "{\"x\":1}");
  EXPECT_EQ(entries_in(target.parent_path()), 1u) << "no temporary file stays behind";
  ASSERT_TRUE(write_atomically(target, std::string_view("{}")));
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(entries_in(target.parent_path()), 1u);
}

TEST_F(Files, AFullDiskKeepsTheOldContentAndLeavesNoTemporaryFile) {
  const auto target = dir_ / "settings.json";
  write_file(target, "old content");
  // The child's file size limit stands in for a full disk: writes past it fail.
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(100000, 'x');
        const auto result = write_atomically(target, std::string_view(big));
        std::exit(!result && result.error().code == std::errc::file_too_large ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(entries_in(dir_), 1u);
}

TEST_F(Files, AFolderThatCannotBeMadeFailsWithoutWritingAnything) {
  // A file where the target's folder should be: the folder cannot be made.
  const auto blocker = dir_ / "config";
  write_file(blocker, "not a folder");
  const auto result = write_atomically(blocker / "settings.json", std::string_view("new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(read_file(blocker), "not a folder");
  EXPECT_EQ(entries_in(dir_), 1u);
}

TEST_F(Files, TwoWritersOfOneTargetLeaveOneWholeVersion) {
  const auto target = dir_ / "accounts.json";
  const std::string a(200000, 'a');
  const std::string b(200000, 'b');
  for (int round = 0; round < 20; ++round) {
    std::thread first([&] { ASSERT_TRUE(write_atomically(target, std::string_view(a))); });
    std::thread second([&] { ASSERT_TRUE(write_atomically(target, std::string_view(b))); });
    first.join();
    second.join();
    const auto content = read_file(target);
    ASSERT_TRUE(content == a || content == b) << "a mixture of both writes";
  }
  EXPECT_EQ(entries_in(dir_), 1u);
}

}  // namespace
}  // namespace orvo::paths
