#include "src/paths/data_dirs.h"

#include <gtest/gtest.h>

#include "framework/log/panic.h"
#include "src/paths/tests/xdg_sandbox.h"

namespace orvo::paths {
namespace {

using testing::XdgSandbox;

TEST(DataDirs, MapsTheProjectPathOntoTheXdgFolders) {
  XdgSandbox sandbox("xdg");
  const auto& root = sandbox.root();
  const auto dirs = data_dirs();
  EXPECT_EQ(dirs.config, root / "config/brenmoor/orvo");
  EXPECT_EQ(dirs.state, root / "state/brenmoor/orvo");
  EXPECT_EQ(dirs.cache, root / "cache/brenmoor/orvo");
  EXPECT_EQ(dirs.run, root / "runtime/brenmoor/orvo");
  EXPECT_EQ(settings_path(dirs), root / "config/brenmoor/orvo/settings.json");
  EXPECT_EQ(log_file_path(dirs), root / "state/brenmoor/orvo/orvo.log");
  EXPECT_EQ(panic_file_path(dirs), root / "state/brenmoor/orvo/panic.log");
  EXPECT_FALSE(std::filesystem::exists(dirs.config)) << "resolving creates nothing";
}

TEST(DataDirs, WithoutARuntimeFolderTheRunFolderIsTheStateFolderWithRun) {
  XdgSandbox sandbox("noruntime");
  sandbox.unset("XDG_RUNTIME_DIR");
  const auto dirs = standard_data_dirs("orvo");
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->run, sandbox.root() / "state/brenmoor/orvo.run");
}

TEST(DataDirs, FallsBackToHomeAndIgnoresRelativeXdgValues) {
  XdgSandbox sandbox("home");
  for (const char* key : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    sandbox.unset(key);
  }
  sandbox.set("XDG_STATE_HOME", "relative/state");
  const auto dirs = standard_data_dirs("pellamy");
  ASSERT_TRUE(dirs);
  const auto home = sandbox.root() / "home";
  EXPECT_EQ(dirs->config, home / ".config/brenmoor/pellamy");
  EXPECT_EQ(dirs->cache, home / ".cache/brenmoor/pellamy");
  EXPECT_EQ(dirs->state, home / ".local/state/brenmoor/pellamy");
  EXPECT_EQ(dirs->run, home / ".local/state/brenmoor/pellamy.run");
}

TEST(DataDirs, UnknownHomeGivesTheFoldersBesideTheCurrentFolder) {
  XdgSandbox sandbox("nohome");
  for (const char* key : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR"}) {
    sandbox.unset(key);
  }
  EXPECT_FALSE(standard_data_dirs("orvo"));
  const auto here = std::filesystem::current_path();
  const auto dirs = data_dirs();
  EXPECT_EQ(dirs.config, here / "orvo-config");
  EXPECT_EQ(dirs.state, here / "orvo-state");
  EXPECT_EQ(dirs.cache, here / "orvo-cache");
  EXPECT_EQ(dirs.run, here / "orvo-run");
}

TEST(AccountIds, OnlyPlainNumbersWithoutLeadingZeroAreSafe) {
  for (const char* id : {"1", "10", "4915112345678"}) EXPECT_TRUE(is_safe_account_id(id)) << id;
  for (const char* id : {"", "0", "007", "01", "1a", " 12", "12 ", "+12", "1\xd9\xa1", "../1"}) {
    EXPECT_FALSE(is_safe_account_id(id)) << id;
  }
}

TEST(AccountIds, AccountFoldersLieUnderAccountsInStateAndCache) {
  const DataDirs dirs{"/c", "/s", "/k", "/r"};
  const auto account = account_dir(dirs, "7");
  EXPECT_EQ(account.id, "7");
  EXPECT_EQ(account.data, "/s/accounts/7");
  EXPECT_EQ(account.cache, "/k/accounts/7");
}

TEST(AccountIds, AnUnsafeIdIsAProgramError) {
  const DataDirs dirs{"/c", "/s", "/k", "/r"};
  std::string payload;
  framework::log::set_panic_hook([&](const framework::log::PanicInfo& info) {
    payload = std::string(info.payload.value_or(""));
  });
  EXPECT_THROW((void)account_dir(dirs, "../x"), framework::log::PanicUnwind);
  EXPECT_EQ(payload, "account id is not a safe folder name");
  (void)framework::log::take_panic_hook();
}

}  // namespace
}  // namespace orvo::paths
