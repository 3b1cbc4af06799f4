#include "framework/desktop/desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace framework::desktop {
namespace {

TEST(Desktop, AppIdComesFromFlatpakWhenUsable) {
  ::unsetenv("FLATPAK_ID");
  EXPECT_EQ(app_id("orvo"), "orvo");
  ::setenv("FLATPAK_ID", "", 1);
  EXPECT_EQ(app_id("orvo"), "orvo");
  ::setenv("FLATPAK_ID", "bad\xff", 1);
  EXPECT_EQ(app_id("orvo"), "orvo");
  ::setenv("FLATPAK_ID", "net.zaravuzu.Orvo", 1);
  EXPECT_EQ(app_id("orvo"), "net.zaravuzu.Orvo");
  ::unsetenv("FLATPAK_ID");
}

TEST(Desktop, GnomeIsOneOfTheDesktopEntries) {
  struct Case {
    const char* value;
    bool gnome;
  };
  for (const auto& c : {Case{"ubuntu:GNOME", true}, Case{" gnome ", true}, Case{"KDE", false},
                        Case{"gnome-classic", false}, Case{"", false}}) {
    ::setenv("XDG_CURRENT_DESKTOP", c.value, 1);
    EXPECT_EQ(is_gnome(), c.gnome) << c.value;
  }
  ::unsetenv("XDG_CURRENT_DESKTOP");
  EXPECT_FALSE(is_gnome());
}

}  // namespace
}  // namespace framework::desktop
