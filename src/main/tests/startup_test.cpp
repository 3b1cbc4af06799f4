#include "src/main/startup.h"

#include <gtest/gtest.h>

#include "src/ui/i18n.h"

namespace orvo::main {
namespace {

TEST(StartupFailure, HeadlineFollowsTheKind) {
  ui::i18n::set_interface_language(0);
  const StartupError logger{StartupErrorKind::AppCreation, "a logger is already installed in this process"};
  EXPECT_EQ(startup_failure_text(logger, "/s/orvo.log"),
            "Orvo could not start.\n\nDetails: a logger is already installed in this process\n\n"
            "The log may say more: /s/orvo.log");
  for (const auto kind : {StartupErrorKind::NoGlConfig, StartupErrorKind::GlContext, StartupErrorKind::GlPainter}) {
    const auto text = startup_failure_text(StartupError{kind, "no GL"}, "/s/orvo.log");
    EXPECT_TRUE(text.starts_with("Orvo could not start because the graphics driver does not offer OpenGL 2.1 or "
                                 "newer, which Orvo needs to draw its window.\n\nInstall the current driver"))
        << text;
    EXPECT_TRUE(text.ends_with("\n\nDetails: no GL\n\nThe log may say more: /s/orvo.log")) << text;
  }
  for (const auto kind : {StartupErrorKind::WindowSystem, StartupErrorKind::EventLoop}) {
    EXPECT_TRUE(startup_failure_text(StartupError{kind, "x"}, "l").starts_with("Orvo could not start.\n\n"));
  }
}

TEST(StartupFailure, DebugFormNamesTheKindAndQuotesTheText) {
  EXPECT_EQ(debug_form(StartupError{StartupErrorKind::GlContext, "say \"hi\"\nnow"}),
            "GlContext(\"say \\\"hi\\\"\\nnow\")");
}

}  // namespace
}  // namespace orvo::main
