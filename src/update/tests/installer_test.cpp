#include "src/update/installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;

class Installer : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(updates_dir(cache_)); }
  static void write(const fs::path& path, std::string_view text) { testkit::support::write_file(path, text); }
  const testkit::support::TempDir temp_{"orvo-update"};
  const fs::path cache_ = temp_.path();
};

TEST(Versions, CompareMajorMinorPatch) {
  EXPECT_TRUE(is_newer("1.5.1", "1.5.0"));
  EXPECT_TRUE(is_newer("1.10.0", "1.9.9"));
  EXPECT_TRUE(is_newer("2.0.0", "1.99.99"));
  EXPECT_FALSE(is_newer("1.5.0", "1.5.0"));
  EXPECT_FALSE(is_newer("1.4.9", "1.5.0"));
  for (const char* bad : {"1.6", "1.6.0.1", "v1.6.0", "1.6.x", "", "1..6"}) EXPECT_FALSE(is_newer(bad, "1.5.0")) << bad;
}

TEST_F(Installer, ReadsThePendingRecord) {
  EXPECT_FALSE(load_pending(cache_));
  write(updates_dir(cache_) / "pending.json",
        R"({"version":"1.6.0","file_name":"orvo-setup.exe","sha256":"ab","attempts":2,"attempted_at":1700000000})");
  const auto record = load_pending(cache_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.6.0");
  EXPECT_EQ(record->file_name, "orvo-setup.exe");
  EXPECT_EQ(record->attempts, 2u);
  EXPECT_EQ(record->attempted_at, 1700000000);
  write(updates_dir(cache_) / "pending.json", "{broken");
  EXPECT_FALSE(load_pending(cache_));
}

TEST_F(Installer, ChecksTheInstallerAgainstTheRecord) {
  write(updates_dir(cache_) / "setup.bin", "abc");
  PendingUpdate record{"1.6.0", "setup.bin", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 0, {}};
  EXPECT_EQ(check_installer(cache_, record), std::nullopt);
  record.sha256[0] = 'c';
  EXPECT_EQ(check_installer(cache_, record), "the downloaded installer does not match the update record");
  record.sha256 = "xyz";
  EXPECT_EQ(check_installer(cache_, record), "the update record has no valid SHA-256");
  record.file_name = "../../bin/sh";
  EXPECT_EQ(check_installer(cache_, record), "the update record names no plain file");
}

TEST_F(Installer, NoteAttemptNeedsARecordAndCountsTheAttempt) {
  const InstallRequest request{updates_dir(cache_) / "setup.sh", true, false};
  EXPECT_EQ(note_attempt(request, cache_).error(), "could not note the update attempt: no update is waiting");
  write(updates_dir(cache_) / "pending.json", R"({"version":"1.6.0","file_name":"setup.sh","attempts":1})");
  write(request.installer, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n");
  fs::permissions(request.installer, fs::perms::owner_all);
  ASSERT_TRUE(note_attempt(request, cache_));
  // The installer runs on its own; wait for its whole line (a generous
  // safety limit, not a timing expectation).
  const auto args_file = updates_dir(cache_) / "args";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code error;
  while (!(fs::exists(args_file, error) && testkit::support::read_file(args_file).ends_with('\n')) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string args = testkit::support::read_file(args_file);
  args = args.substr(0, args.find('\n'));
  EXPECT_EQ(args, "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /WAITPID=" + std::to_string(::getpid()) +
                      " /LOG=" + (updates_dir(cache_) / "setup.log").string() + " /RELAUNCH=1");
  const auto record = load_pending(cache_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->attempts, 2u);
  EXPECT_TRUE(record->attempted_at.has_value());
}

TEST_F(Installer, InstallKindNeedsTheMarkerAndNoPortableMarker) {
  EXPECT_FALSE(install_kind_in(cache_));
  write(cache_ / "orvo-installed", "");
  EXPECT_TRUE(install_kind_in(cache_));
  write(cache_ / "orvo-portable", "");
  EXPECT_FALSE(install_kind_in(cache_));
}

TEST(WaitingInstall, IsTakenOnce) {
  EXPECT_FALSE(take_waiting_install());
  set_waiting_install({"/x/setup", true, true});
  const auto taken = take_waiting_install();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->relaunch_hidden);
  EXPECT_FALSE(take_waiting_install());
}

}  // namespace
}  // namespace orvo::update
