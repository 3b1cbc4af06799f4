#include "src/main/update_handoff.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace orvo::main {
namespace {

namespace fs = std::filesystem;
using testkit::support::write_file;

constexpr std::int64_t kNow = 1'800'000'000;
// SHA-256 of "abc".
constexpr std::string_view kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class UpdateHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(update::updates_dir(cache_) / "setup.bin", "abc");
    environment_.installed = true;
    environment_.now = kNow;
    environment_.start_installer = [this](const update::InstallRequest& request) -> std::expected<void, std::string> {
      started_.push_back(request);
      return {};
    };
  }
  void pending(std::string_view version, std::uint32_t attempts, std::optional<std::int64_t> at) const {
    std::string record = R"({"version":")" + std::string(version) + R"(","file_name":"setup.bin","sha256":")" +
                         std::string(kAbcSha) + R"(","attempts":)" + std::to_string(attempts);
    if (at) record += R"(,"attempted_at":)" + std::to_string(*at);
    write_file(update::updates_dir(cache_) / "pending.json", record + "}");
  }
  const testkit::support::TempDir temp_{"orvo-handoff"};
  const fs::path cache_ = temp_.path();
  UpdateEnvironment environment_;
  std::vector<update::InstallRequest> started_;
};

TEST_F(UpdateHandoff, StartsANewerCheckedInstaller) {
  pending("1.6.0", 0, std::nullopt);
  Cli cli;
  cli.start_hidden = true;
  EXPECT_TRUE(apply_pending_update(cache_, cli, environment_));
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].installer, update::updates_dir(cache_) / "setup.bin");
  EXPECT_TRUE(started_[0].relaunch);
  EXPECT_TRUE(started_[0].relaunch_hidden);
}

TEST_F(UpdateHandoff, LeavesQuietlyWhileARecentInstallerRuns) {
  Cli cli;
  pending("1.6.0", 1, kNow - 59);
  EXPECT_TRUE(apply_pending_update(cache_, cli, environment_));
  pending("1.6.0", 1, kNow - 60);
  EXPECT_TRUE(apply_pending_update(cache_, cli, environment_));  // started again (attempts is 1)
  ASSERT_EQ(started_.size(), 1u);
  pending("1.6.0", 2, kNow - 60);
  EXPECT_FALSE(apply_pending_update(cache_, cli, environment_)) << "two attempts are enough";
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(UpdateHandoff, StartsThatMustNotInstall) {
  pending("1.6.0", 0, std::nullopt);
  Cli after_update;
  after_update.after_update = true;
  EXPECT_FALSE(apply_pending_update(cache_, after_update, environment_));
  Cli with_target;
  with_target.target = "4915123456";
  EXPECT_FALSE(apply_pending_update(cache_, with_target, environment_));
  Cli toast;
  toast.toast_activated = true;
  EXPECT_FALSE(apply_pending_update(cache_, toast, environment_));
  auto portable = environment_;
  portable.installed = false;
  EXPECT_FALSE(apply_pending_update(cache_, Cli{}, portable));
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdateHandoff, AnOlderWaitingUpdateIsRemoved) {
  pending("1.5.0", 0, std::nullopt);
  EXPECT_FALSE(apply_pending_update(cache_, Cli{}, environment_));
  EXPECT_FALSE(fs::exists(update::updates_dir(cache_) / "pending.json"));
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdateHandoff, AnInstallerThatDoesNotMatchIsNotStarted) {
  pending("1.6.0", 0, std::nullopt);
  write_file(update::updates_dir(cache_) / "setup.bin", "tampered");
  EXPECT_FALSE(apply_pending_update(cache_, Cli{}, environment_));
  EXPECT_TRUE(started_.empty());
}

}  // namespace
}  // namespace orvo::main
