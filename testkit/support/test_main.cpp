// The main() of every test binary of the project.
//
// Before the tests run, the process moves into the folder that holds its
// executable. Test data paths are compiled in relative to that folder
// (ORVO_TEST_DATA_DIR), which keeps absolute checkout paths out of every
// compile command (so the compiler cache serves a fresh clone in another
// folder) while a test binary still finds its data from any start folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || ::chdir(executable.parent_path().c_str()) != 0) {
    std::fprintf(stderr, "cannot enter the test binary's folder; test data may not be found\n");
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
