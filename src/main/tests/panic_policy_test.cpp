#include "src/main/panic_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "framework/log/panic.h"
#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace orvo::main {
namespace {

TEST(PanicPolicy, AnOrdinaryThreadEndsTheProcessAfterTheFileHook) {
  const testkit::support::TempDir dir("orvo-policy");
  const auto panic_file = dir / "state" / "panic.log";
  EXPECT_DEATH(
      {
        framework::log::set_panic_hook(framework::log::make_file_panic_hook(panic_file, "orvo", "1.5.0", {}));
        install_panic_policy();
        std::thread([] {
          framework::log::set_current_thread_name("app-lock");
          try {
            framework::log::panic("broken invariant");
          } catch (...) {
            // A policy that let the thread unwind would end up here.
            std::_Exit(7);
          }
        }).join();
        std::_Exit(8);
      },
      "on thread app-lock, panic at");
  EXPECT_NE(testkit::support::read_file(panic_file).find("orvo 1.5.0 on thread app-lock, panic at "),
            std::string::npos);
}

TEST(PanicPolicy, GuardedCallsAndImageLoadersUnwind) {
  EXPECT_EXIT(
      {
        int hooks = 0;
        framework::log::set_panic_hook([&](const framework::log::PanicInfo&) { ++hooks; });
        install_panic_policy();
        bool caught = false;
        {
          framework::log::GuardedCallScope guard;
          try {
            framework::log::panic("damaged picture");
          } catch (const framework::log::PanicUnwind&) {
            caught = true;
          }
        }
        bool loader_caught = false;
        std::thread([&] {
          framework::log::set_current_thread_name("image-loader-2");
          try {
            framework::log::panic("bad image");
          } catch (const framework::log::PanicUnwind&) {
            loader_caught = true;
          }
        }).join();
        std::exit(caught && loader_caught && hooks == 2 && !panic_may_unwind() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo::main
