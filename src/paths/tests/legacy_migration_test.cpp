#include "src/paths/legacy_migration.h"

#include <gtest/gtest.h>

#include "src/paths/tests/xdg_sandbox.h"
#include "testkit/support/file_io.h"

namespace orvo::paths {
namespace {

namespace fs = std::filesystem;
using testing::XdgSandbox;
using testkit::support::read_file;
using testkit::support::write_file;

// Records the key moves it is asked for, and where the archive was at that
// moment; fails when told to.
struct KeyMoverFake {
  std::vector<std::pair<fs::path, fs::path>> calls;
  std::vector<bool> archive_already_moved;
  std::optional<std::string> failure;
  ArchiveKeyMover mover() {
    return [this](const fs::path& from, const fs::path& to) -> std::expected<void, std::string> {
      calls.emplace_back(from, to);
      archive_already_moved.push_back(fs::exists(to) && !fs::exists(from));
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

// Renames for real, except the renames it is told to refuse.
struct FailingRenames {
  std::vector<std::pair<fs::path, fs::path>> done;
  std::function<bool(const fs::path& from, const fs::path& to)> refuse;
  MigrationFileSystem file_system() {
    return MigrationFileSystem{[this](const fs::path& from, const fs::path& to) -> std::error_code {
      if (refuse && refuse(from, to)) return std::make_error_code(std::errc::read_only_file_system);
      std::error_code error;
      fs::rename(from, to, error);
      if (!error) done.emplace_back(from, to);
      return error;
    }};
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

TEST_F(Migration, MovesTheKeyAfterTheDatabases) {
  write_file(dirs_.state / "archive.db", "archive");
  write_file(dirs_.state / "session.db", "session");
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  ASSERT_EQ(keys_.calls.size(), 1u);
  EXPECT_EQ(keys_.calls[0].first, dirs_.state / "archive.db");
  EXPECT_EQ(keys_.calls[0].second, account_data() / "archive.db");
  EXPECT_EQ(keys_.archive_already_moved, std::vector<bool>{true}) << "the key follows its archive";
  EXPECT_EQ(read_file(account_data() / "archive.db"), "archive");
  EXPECT_EQ(read_file(account_data() / "session.db"), "session");
  EXPECT_FALSE(fs::exists(dirs_.state / "archive.db"));
  EXPECT_TRUE(fs::is_directory(account_cache()));
  // Nothing left: a second run does nothing.
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  EXPECT_EQ(keys_.calls.size(), 1u);
}

TEST_F(Migration, AnExistingTargetStopsEverythingWithTheText) {
  write_file(dirs_.state / "archive.db", "old");
  write_file(dirs_.state / "session.db-wal", "wal");
  write_file(account_data() / "archive.db", "new");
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
  write_file(dirs_.state / "archive.db", "x");
  write_file(dirs_.state / "session.db", "x");
  write_file(dirs_.state / "wallpaper.png", "x");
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
  EXPECT_FALSE(fs::exists(account_data() / "archive.db")) << "the files moved back";

  // The next start finds the old layout whole and moves it.
  keys_.failure.reset();
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  for (const char* name : {"archive.db", "session.db", "wallpaper.png"}) {
    EXPECT_TRUE(fs::exists(account_data() / name)) << name;
  }
}

TEST_F(Migration, AFailedRenameMovesEveryFileBackAndTheNextStartSucceeds) {
  for (const char* name : {"session.db-wal", "session.db", "archive.db-wal", "archive.db"}) {
    write_file(dirs_.state / name, name);
  }
  FailingRenames renames;
  renames.refuse = [](const fs::path& from, const fs::path&) { return from.filename() == "archive.db"; };
  const auto result = migrate_legacy_layout(dirs_, keys_.mover(), renames.file_system());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::read_only_file_system);
  EXPECT_TRUE(keys_.calls.empty()) << "the key stays with the archive";
  // Three renames forward, three back, newest first.
  ASSERT_EQ(renames.done.size(), 6u);
  EXPECT_EQ(renames.done[3].first, account_data() / "archive.db-wal");
  EXPECT_EQ(renames.done[5].first, account_data() / "session.db-wal");
  for (const char* name : {"session.db-wal", "session.db", "archive.db-wal", "archive.db"}) {
    EXPECT_EQ(read_file(dirs_.state / name), name);
    EXPECT_FALSE(fs::exists(account_data() / name)) << name;
  }

  // Nothing half-moved is left to conflict with: the next start moves all.
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  for (const char* name : {"session.db-wal", "session.db", "archive.db-wal", "archive.db"}) {
    EXPECT_EQ(read_file(account_data() / name), name);
  }
  EXPECT_EQ(keys_.calls.size(), 1u);
}

TEST_F(Migration, AFileThatCannotMoveBackIsNamedInTheError) {
  write_file(dirs_.state / "session.db", "session");
  write_file(dirs_.state / "archive.db", "archive");
  FailingRenames renames;
  renames.refuse = [this](const fs::path& from, const fs::path&) {
    return from.filename() == "archive.db" || from == account_data() / "session.db";
  };
  const auto result = migrate_legacy_layout(dirs_, keys_.mover(), renames.file_system());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, std::make_error_code(std::errc::read_only_file_system).message() + "; moving " +
                                     (account_data() / "session.db").string() + " back failed too: " +
                                     std::make_error_code(std::errc::read_only_file_system).message());
  EXPECT_TRUE(keys_.calls.empty());
}

TEST_F(Migration, WallpaperAndMediaMoveWithoutDatabases) {
  write_file(dirs_.state / "wallpaper.png", "png");
  write_file(dirs_.cache / "media" / "a.jpg", "jpg");
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  EXPECT_EQ(read_file(account_data() / "wallpaper.png"), "png");
  EXPECT_EQ(read_file(account_cache() / "media" / "a.jpg"), "jpg");
  EXPECT_TRUE(keys_.calls.empty());
}

TEST_F(Migration, AStickersFolderWhoseTargetExistsStaysWithoutError) {
  write_file(dirs_.state / "stickers" / "old.webp", "x");
  write_file(account_data() / "stickers" / "new.webp", "x");
  ASSERT_TRUE(migrate_legacy_layout(dirs_, keys_.mover()));
  EXPECT_TRUE(fs::exists(dirs_.state / "stickers" / "old.webp"));
  EXPECT_FALSE(fs::exists(account_data() / "stickers" / "old.webp"));
}

TEST_F(Migration, EarlierProductFoldersMoveOnlyWhereNothingIsThere) {
  const auto pellamy = standard_data_dirs("pellamy");
  const auto pellamychat = standard_data_dirs("pellamychat");
  ASSERT_TRUE(pellamy && pellamychat);
  write_file(pellamy->config / "settings.json", "pellamy");
  write_file(pellamy->state / "orvo.log", "pellamy");
  write_file(pellamychat->config / "settings.json", "pellamychat");
  write_file(pellamychat->cache / "media" / "m", "pellamychat");
  write_file(*toolkit_storage_dir("pellamy") / "app.ron", "toolkit");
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
