// Runs the orvo executable as a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ProcessResult {
  int status = -1;
  std::string output;
};

ProcessResult run(const std::string& command) {
  ProcessResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

TEST(Process, WithoutADisplayPrintsOneLineAndExitsWithOne) {
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY ";
  command += ORVO_BINARY;
  const auto result = run(command);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "orvo: no display is available (set DISPLAY or WAYLAND_DISPLAY)\n");
}

}  // namespace
