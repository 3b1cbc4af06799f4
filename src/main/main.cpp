// Process entry: runs the start-up sequence and reports a failed start.
#include <string>
#include <vector>

#include "src/main/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto status = orvo::main::run_startup(std::move(args));
  if (status) return *status;
  orvo::main::show_startup_failure(status.error());
  return 1;
}
