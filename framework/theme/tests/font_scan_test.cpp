#include "framework/theme/font_scan.h"

#include <gtest/gtest.h>

namespace framework::theme {
namespace {

TEST(FontScan, SetsAllFlagsOnlyWhenNobodyDid) {
  // Each scenario in its own process: the options are process-wide.
  EXPECT_EXIT(
      {
        run_font_scan(false);
        std::exit(font_flags() == FontFlags{true, true, true, true} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        set_font_flags_if_empty({true, false, true, false});
        run_font_scan(true);
        std::exit(font_flags() == FontFlags{true, false, true, false} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FontScan, FindsTheSystemFonts) { EXPECT_GT(scan_system_fonts(), 0u); }

}  // namespace
}  // namespace framework::theme
