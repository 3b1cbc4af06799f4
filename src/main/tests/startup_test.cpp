#include "src/main/startup.h"

#include <gtest/gtest.h>

#include "framework/shell/toolkit.h"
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
    // The OpenGL the window asks for (the renderer's need), not another one.
    EXPECT_TRUE(text.starts_with("Orvo could not start because the graphics driver does not offer OpenGL 3.0 or "
                                 "newer, which Orvo needs to draw its window.\n\nInstall the current driver"))
        << text;
    EXPECT_NE(text.find(framework::shell::required_gl_name() + " or newer"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\nDetails: no GL\n\nThe log may say more: /s/orvo.log")) << text;
  }
  for (const auto kind : {StartupErrorKind::WindowSystem, StartupErrorKind::EventLoop}) {
    EXPECT_TRUE(startup_failure_text(StartupError{kind, "x"}, "l").starts_with("Orvo could not start.\n\n"));
  }
}

TEST(StartupFailure, DebugFormNamesTheKindAndQuotesTheText) {
  struct Case {
    StartupError error;
    std::string_view debug;
  };
  const Case cases[] = {
      {{StartupErrorKind::GlContext, "say \"hi\"\nnow"}, R"(GlContext("say \"hi\"\nnow"))"},
      {{StartupErrorKind::AppCreation, "C:\\orvo\tlog\r"}, R"(AppCreation("C:\\orvo\tlog\r"))"},
      // Other control characters cannot break the one line of the report.
      {{StartupErrorKind::WindowSystem, std::string("no\x1b[2Jdisplay\0", 14)}, R"(WindowSystem("no\u{1b}[2Jdisplay\0"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_form(c.error), c.debug) << c.error.text;
}

}  // namespace
}  // namespace orvo::main
