#include "src/paths/legacy_migration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/paths/tests/xdg_sandbox.h"

namespace orvo::paths {
namespace {

namespace fs = std::filesystem;
using testing::XdgSandbox;

void put(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Records the key moves it is asked for; fails when told to.
struct KeyMoverFake {
  std::vector<std::pair<fs::path, fs::path>> calls;
  std::optional<std::string> failure;
  ArchiveKeyMover mover() {
    return [this](const fs::path& from, const fs::path& to) -> std::expected<void, std::string> {
      calls.emplace_back(from, to);
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

class Migration : public ::testing::Test {
 protected:
  Migration() : sandbox_(::testing::UnitTest::GetInstance()->current_test_info()->name()), dirs_(data_dirs()) {}
  XdgSandbox sandbox_;
  DataDirs dirs_;
  KeyMoverFake keys_;
  fs::path account_data() const { return dirs_.state / "accounts" / "1"; }
  fs::path account_cache() const { return dirs_.cache / "accounts" / "1"; }
};

TEST_F(Migration, AFreshInstallationTouchesNothing) {
  ASSERT_TRUE(move_earlier_product_folders(dirs_));
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  EXPECT_FALSE(fs::exists(dirs_.state));
  EXPECT_FALSE(fs::exists(dirs_.cache));
  EXPECT_FALSE(fs::exists(dirs_.config));
  EXPECT_TRUE(keys_.calls.empty());
}

TEST_F(Migration, MovesTheDatabasesAfterTheKey) {
  put(dirs_.state / "archive.db", "archive");
  put(dirs_.state / "session.db", "session");
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  ASSERT_EQ(keys_.calls.size(), 1u);
  EXPECT_EQ(keys_.calls[0].first, dirs_.state / "archive.db");
  EXPECT_EQ(keys_.calls[0].second, account_data() / "archive.db");
  EXPECT_EQ(read_file(account_data() / "archive.db"), "archive");
  EXPECT_EQ(read_file(account_data() / "session.db"), "session");
  EXPECT_FALSE(fs::exists(dirs_.state / "archive.db"));
  EXPECT_TRUE(fs::is_directory(account_cache()));
  // Nothing left: a second run does nothing.
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  EXPECT_EQ(keys_.calls.size(), 1u);
}

TEST_F(Migration, AnExistingTargetStopsEverythingWithTheText) {
  put(dirs_.state / "archive.db", "old");
  put(dirs_.state / "session.db-wal", "wal");
  put(account_data() / "archive.db", "new");
  const auto result = migrate_legacy_layout(dirs_, keys_.mover());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::file_exists);
  EXPECT_EQ(result.error().text, dirs_.state.string() + " holds a single-account setup, but " +
                                     (account_data() / "archive.db").string() +
                                     " already exists. Nothing was moved; move one of them away and start Orvo again");
  EXPECT_EQ(read_file(dirs_.state / "archive.db"), "old");
  EXPECT_EQ(read_file(account_data() / "archive.db"), "new");
  EXPECT_TRUE(fs::exists(dirs_.state / "session.db-wal"));
  EXPECT_TRUE(keys_.calls.empty());
}

TEST_F(Migration, AFailedKeyMoveLeavesEveryFileInPlace) {
  put(dirs_.state / "archive.db");
  put(dirs_.state / "session.db");
  put(dirs_.state / "wallpaper.png");
  keys_.failure = "credential store: locked";
  const auto result = migrate_legacy_layout(dirs_, keys_.mover());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Could not move the archive's key to the new account folder, so the archive was left where it is: "
            "credential store: locked");
  for (const char* name : {"archive.db", "session.db", "wallpaper.png"}) {
    EXPECT_TRUE(fs::exists(dirs_.state / name)) << name;
  }
  EXPECT_FALSE(fs::exists(account_data() / "session.db"));
}

TEST_F(Migration, WallpaperAndMediaMoveWithoutDatabases) {
  put(dirs_.state / "wallpaper.png", "png");
  put(dirs_.cache / "media" / "a.jpg", "jpg");
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  EXPECT_EQ(read_file(account_data() / "wallpaper.png"), "png");
  EXPECT_EQ(read_file(account_cache() / "media" / "a.jpg"), "jpg");
  EXPECT_TRUE(keys_.calls.empty());
}

TEST_F(Migration, AStickersFolderWhoseTargetExistsStaysWithoutError) {
  put(dirs_.state / "stickers" / "old.webp");
  put(account_data() / "stickers" / "new.webp");
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  EXPECT_TRUE(fs::exists(dirs_.state / "stickers" / "old.webp"));
  EXPECT_FALSE(fs::exists(account_data() / "stickers" / "old.webp"));
}

TEST_F(Migration, EarlierProductFoldersMoveOnlyWhereNothingIsThere) {
  const auto pellamy = standard_data_dirs("pellamy");
  const auto pellamychat = standard_data_dirs("pellamychat");
  ASSERT_TRUE(pellamy && pellamychat);
  put(pellamy->config / "settings.json", "pellamy");
  put(pellamy->state / "orvo.log", "pellamy");
  put(pellamychat->config / "settings.json", "pellamychat");
  put(pellamychat->cache / "media" / "m", "pellamychat");
  put(*toolkit_storage_dir("pellamy") / "app.ron", "toolkit");
  ASSERT_TRUE(move_earlier_product_folders(dirs_));
  EXPECT_EQ(read_file(dirs_.config / "settings.json"), "pellamy");
  EXPECT_EQ(read_file(dirs_.state / "orvo.log"), "pellamy");
  // "pellamy" had no cache folder, so "pellamychat"'s is taken.
  EXPECT_EQ(read_file(dirs_.cache / "media" / "m"), "pellamychat");
  EXPECT_TRUE(fs::exists(pellamychat->config / "settings.json"));
  EXPECT_EQ(read_file(*toolkit_storage_dir("orvo") / "app.ron"), "toolkit");
}

}  // namespace
}  // namespace orvo::paths
