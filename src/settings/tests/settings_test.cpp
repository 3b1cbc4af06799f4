#include "src/settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace orvo::settings {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void write(const std::string& text) const { testkit::support::write_file(path(), text); }
  fs::path path() const { return dir_ / "settings.json"; }
  const testkit::support::TempDir temp_{"orvo-settings"};
  const fs::path dir_ = temp_.path();
};

TEST_F(SettingsFile, MissingOrMalformedFileGivesDefaults) {
  EXPECT_EQ(Settings::load(path()), Settings{});
  for (const char* text : {"", "not json", "[1,2]", "{\"window_width\": 800", "null"}) {
    write(text);
    EXPECT_EQ(Settings::load(path()), Settings{}) << text;
  }
}

TEST_F(SettingsFile, RoundTripKeepsEveryField) {
  Settings settings;
  settings.window_width = 1024.5f;
  settings.window_height = 700;
  settings.window_x = -1200;
  settings.window_y = 40;
  settings.window_maximized = true;
  settings.keep_running_in_background = true;
  settings.font = FontChoice::Inter;
  settings.interface_language = 3;
  ASSERT_TRUE(settings.save(path()));
  EXPECT_EQ(Settings::load(path()), settings);
}

TEST_F(SettingsFile, UnknownKeysSurviveASave) {
  write(R"({"theme": {"name": "dusk", "accent": [1, 2, 3]}, "window_width": 900, "proxy": "socks5://h:1"})");
  Settings settings = Settings::load(path());
  EXPECT_EQ(settings.window_width, 900.f);
  settings.window_width = 950;
  ASSERT_TRUE(settings.save(path()));
  const Settings again = Settings::load(path());
  EXPECT_EQ(again.window_width, 950.f);
  ASSERT_EQ(again.other_keys.size(), 2u);
  EXPECT_EQ(again.other_keys.at("theme"), R"({"accent":[1,2,3],"name":"dusk"})");
  EXPECT_EQ(again.other_keys.at("proxy"), R"("socks5://h:1")");
}

TEST_F(SettingsFile, WrongTypesAreIgnoredFieldByField) {
  write(R"({"window_width": "wide", "window_height": 600, "window_maximized": 1, "interface_language": 300})");
  const Settings settings = Settings::load(path());
  EXPECT_FALSE(settings.window_width);
  EXPECT_EQ(settings.window_height, 600.f);
  EXPECT_FALSE(settings.window_maximized);
  EXPECT_FALSE(settings.interface_language);
}

TEST_F(SettingsFile, FailedSaveIsReportedAndLeavesNoTemporaryFile) {
  // A folder where the file should be: the final rename cannot replace it.
  fs::create_directories(path() / "keep");
  Settings settings;
  settings.window_width = 900;
  const auto result = settings.save(path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::is_a_directory) << result.error().message();
  EXPECT_EQ(result.error().message(), result.error().code.message());
  EXPECT_TRUE(fs::is_directory(path() / "keep"));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1) << "no temporary file is left beside the target";
}

TEST_F(SettingsFile, AccountSettingsKeepTheirDocument) {
  const fs::path file = dir_ / "accounts" / "123" / "settings.json";
  AccountSettings missing = AccountSettings::load(file);
  EXPECT_EQ(missing.document, "{}");
  missing.document = R"({"muted": true})";
  missing.save();
  const AccountSettings loaded = AccountSettings::load(file);
  EXPECT_NE(loaded.document.find("\"muted\": true"), std::string::npos);
}

}  // namespace
}  // namespace orvo::settings
