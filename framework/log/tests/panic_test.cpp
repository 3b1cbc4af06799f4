#include "framework/log/panic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace framework::log {
namespace {

using testkit::support::read_file;
using testkit::support::TempDir;
using testkit::support::write_file;

TEST(PanicLine, OmitsThePayloadWithoutAFilter) {
  const auto time = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::hours{3};
  PanicInfo info{std::string_view("secret 1234567"), "src/app/x.cpp", 12, 5};
  EXPECT_EQ(format_panic_line(time, "orvo", "1.5.0", "font-scan", info, {}),
            "2025-01-02T03:00:00Z orvo 1.5.0 on thread font-scan, panic at src/app/x.cpp:12:5 (payload omitted)\n");
  const auto later = time + std::chrono::milliseconds{250};
  const PayloadFilter keep = [](std::string_view text) { return std::string(text); };
  PanicInfo multi{std::string_view("  two\n\t lines  "), "f", 1, 2};
  EXPECT_EQ(format_panic_line(later, "orvo", "1.5.0", "main", multi, keep),
            "2025-01-02T03:00:00.250000000Z orvo 1.5.0 on thread main, panic at f:1:2: two lines\n");
  PanicInfo none{std::nullopt, "f", 1, 2};
  EXPECT_EQ(format_panic_line(time, "n", "v", "t", none, keep),
            "2025-01-02T03:00:00Z n v on thread t, panic at f:1:2: (non-text payload)\n");
}

TEST(ThreadName, NamesMainNamedAndUnnamedThreads) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string named;
  std::string unnamed;
  std::thread([&] {
    set_current_thread_name("voice-record");
    named = current_thread_name();
  }).join();
  std::thread([&] { unnamed = current_thread_name(); }).join();
  std::string long_name;
  std::thread([&] {
    set_current_thread_name("loomwork-instance");
    long_name = current_thread_name();
  }).join();
  EXPECT_EQ(long_name, "loomwork-instance");
  EXPECT_EQ(named, "voice-record");
  EXPECT_EQ(unnamed, "unnamed");
}

TEST(PanicHook, PanicOnANamedThreadAppendsOneLineAndEndsTheProcess) {
  const TempDir dir("orvo-panic-test");
  const auto panic_file = dir / "state" / "panic.log";
  write_file(panic_file, "earlier run\n");
  EXPECT_DEATH(
      {
        set_panic_hook(make_file_panic_hook(panic_file, "orvo", "1.5.0", {}));
        std::thread([] {
          set_current_thread_name("geolocation");
          panic("lost 1234567890");
        }).join();
      },
      "orvo 1.5.0 on thread geolocation, panic at .*panic_test.cpp:[0-9]+:[0-9]+ \\(payload omitted\\)");
  const auto text = read_file(panic_file);
  EXPECT_TRUE(text.starts_with("earlier run\n")) << text;
  EXPECT_NE(text.find("on thread geolocation, panic at "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" (payload omitted)\n")) << text;
  EXPECT_EQ(text.find("1234567890"), std::string::npos);
  // Exactly one line for the panic, though it passed through std::terminate.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(PanicHook, AnUncaughtExceptionIsRecordedThroughTerminate) {
  const TempDir dir("orvo-terminate-test");
  const auto panic_file = dir / "state" / "panic.log";  // the hook makes the missing folder
  EXPECT_DEATH(
      {
        set_panic_hook(make_file_panic_hook(panic_file, "orvo", "1.5.0", {}));
        std::thread([] { throw std::runtime_error("stray"); }).join();
      },
      "on thread unnamed, panic at <terminate>:0:0 \\(payload omitted\\)");
  EXPECT_NE(read_file(panic_file).find("panic at <terminate>:0:0 (payload omitted)\n"), std::string::npos);
}

TEST(PanicHook, AHookThatReturnsLetsTheThreadUnwind) {
  int calls = 0;
  set_panic_hook([&](const PanicInfo& info) {
    ++calls;
    EXPECT_EQ(info.payload, "decoder broke");
  });
  try {
    panic("decoder broke");
  } catch (const PanicUnwind& unwind) {
    EXPECT_EQ(unwind.payload, "decoder broke");
  }
  EXPECT_EQ(calls, 1);
  (void)take_panic_hook();
}

}  // namespace
}  // namespace framework::log
