// Runs the orvo executable as a child process, with HOME and the XDG folders
// pointed at a fresh temporary folder so that the real home is never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::support::read_file;
using testkit::support::write_file;

// The bytes of a file that the program under test may not have written yet
// (or has just replaced): empty while it cannot be opened, which is no
// failure of the test.
std::string read_file_once_there(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The orvo executable. Its path is compiled in relative to this test
// binary's folder (the same in every checkout), so it is found from there
// whatever the working folder is.
std::string orvo_binary() {
  std::error_code error;
  const auto self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(ORVO_BINARY) : (self.parent_path() / ORVO_BINARY).lexically_normal().string();
}

struct Finished {
  int status = -1;  ///< exit status; -1 when killed or still running at the limit
  std::string out;
  std::string err;
};

class OrvoProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "home");
    env_ = {{"HOME", root_ / "home"},           {"XDG_CONFIG_HOME", root_ / "config"},
            {"XDG_CACHE_HOME", root_ / "cache"}, {"XDG_DATA_HOME", root_ / "data"},
            {"XDG_STATE_HOME", root_ / "state"}, {"XDG_RUNTIME_DIR", root_ / "runtime"}};
  }
  void TearDown() override {
    for (const pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  fs::path state() const { return root_ / "state/brenmoor/orvo"; }
  fs::path run_dir() const { return root_ / "runtime/brenmoor/orvo"; }

  // Starts orvo; its output goes to files named after `tag`.
  pid_t spawn(const std::vector<std::string>& args, const std::string& tag, bool with_display = true) {
    const auto out = root_ / (tag + ".out");
    const auto err = root_ / (tag + ".err");
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [key, value] : env_) ::setenv(key.c_str(), value.c_str(), 1);
      ::unsetenv("ORVO_LOG");
      if (!with_display) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
      }
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      std::vector<char*> argv;
      std::string binary = orvo_binary();
      argv.push_back(binary.data());
      std::vector<std::string> copies = args;
      for (auto& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    running_.push_back(pid);
    return pid;
  }

  Finished wait_for(pid_t pid, const std::string& tag, std::chrono::seconds limit = 20s) {
    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        raw = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::erase(running_, pid);
    if (raw != -1 && WIFEXITED(raw)) finished.status = WEXITSTATUS(raw);
    finished.out = read_file(root_ / (tag + ".out"));
    finished.err = read_file(root_ / (tag + ".err"));
    return finished;
  }

  Finished run(const std::vector<std::string>& args, bool with_display = true) {
    static int counter = 0;
    const auto tag = "run" + std::to_string(++counter);
    return wait_for(spawn(args, tag, with_display), tag);
  }

  // Waits until `condition` holds. Generous limit: on a loaded machine a
  // start can take many seconds, and the loop ends as soon as it holds.
  static bool wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until the running copy publishes its channel.
  bool wait_for_listener() const {
    return wait_until([this] { return fs::exists(run_dir() / "instance.key"); });
  }

  // The size of the window titled "Orvo" that process `pid` opened, as the X
  // server reports it (other tests may have windows of the same title open).
  std::optional<std::pair<int, int>> window_size(pid_t pid) const {
    const std::string command =
        "for id in $(xwininfo -root -tree 2>/dev/null | grep '\"Orvo\"' | awk '{print $1}'); do "
        "xprop -id $id _NET_WM_PID 2>/dev/null | grep -q '= " + std::to_string(pid) + "$' && xwininfo -id $id; done";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      FILE* pipe = ::popen(command.c_str(), "r");
      std::string text;
      char buffer[256];
      while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
      if (pipe != nullptr) ::pclose(pipe);
      const auto width = text.find("Width: ");
      const auto height = text.find("Height: ");
      if (width != std::string::npos && height != std::string::npos) {
        return std::pair{std::stoi(text.substr(width + 7)), std::stoi(text.substr(height + 8))};
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  const testkit::support::TempDir temp_{"orvo-process"};
  const fs::path root_ = temp_.path();
  std::map<std::string, fs::path> env_;
  std::vector<pid_t> running_;
};

TEST_F(OrvoProcess, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Log more from the ZaravUzu library"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("--after-update"), std::string::npos);
  const auto version = run({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orvo 1.5.0\n");
  EXPECT_FALSE(fs::exists(root_ / "state")) << "nothing was created";
}

TEST_F(OrvoProcess, CommandLineErrorsEndWithStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--demo-size"}, {"+49", "151", "2345678"},
                                                                {"reload-themes", "now"}}) {
    const auto result = run(args);
    EXPECT_EQ(result.status, 2) << args.front();
    EXPECT_NE(result.err.find("Usage: orvo"), std::string::npos) << result.err;
  }
}

TEST_F(OrvoProcess, AnUnreadableTargetEndsBeforeAnythingElse) {
  const auto result = run({"-EMBEDDING", "call me"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Orvo cannot read a phone number from call me\n");
  EXPECT_FALSE(fs::exists(root_ / "runtime")) << "no running copy was contacted or claimed";
}

TEST_F(OrvoProcess, ReloadThemesWithoutARunningCopy) {
  const auto result = run({"reload-themes"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Orvo is not running, so there are no themes to reload.\n");
  EXPECT_FALSE(fs::exists(state() / "orvo.log"));
  EXPECT_FALSE(fs::exists(run_dir() / "OrvoRunning.lock"));
}

TEST_F(OrvoProcess, AnUnwritableDataFolderFailsTheStart) {
  write_file(root_ / "config", "a file where the configuration folder should be");
  const auto result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Orvo could not start.\n\nDetails: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\n\nThe log may say more: " + (state() / "orvo.log").string()), std::string::npos);
  EXPECT_NE(result.err.find("Error: AppCreation(\""), std::string::npos) << result.err;
  EXPECT_EQ(read_file(root_ / "config"), "a file where the configuration folder should be");
}

TEST_F(OrvoProcess, ALegacyConflictStopsTheStartAndMovesNothing) {
  write_file(state() / "archive.db", std::string("SQLite format 3\0old", 19));
  write_file(state() / "accounts/1/archive.db", "new");
  const auto result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("holds a single-account setup, but " + (state() / "accounts/1/archive.db").string() +
                            " already exists. Nothing was moved; move one of them away and start Orvo again"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(state() / "archive.db"), std::string("SQLite format 3\0old", 19));
  EXPECT_EQ(read_file(state() / "accounts/1/archive.db"), "new");
  EXPECT_NE(read_file(state() / "orvo.log").find("ERROR orvo] could not move the linked account into its folder: "),
            std::string::npos);
}

TEST_F(OrvoProcess, WithoutADisplayTheStartFailsWithTheWindowSystemError) {
  const auto result = run({}, /*with_display=*/false);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Orvo could not start.\n\nDetails: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Error: WindowSystem(\""), std::string::npos) << result.err;
}

TEST_F(OrvoProcess, LaterStartsHandTheirRequestsToTheRunningCopy) {
  const pid_t primary = spawn({"--demo-size", "800x600"}, "primary");
  ASSERT_TRUE(wait_for_listener());
  const auto size = window_size(primary);
  ASSERT_TRUE(size) << read_file(root_ / "primary.err");
  EXPECT_EQ(*size, (std::pair{800, 600}));

  const auto open = run({"zaravuzu://send?phone=4915123456&text=hi"});
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(open.err, "Orvo or Pellamy is already running; asked it to open the chat\n");
  const auto show = run({});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.err, "Orvo or Pellamy is already running; asked it to show its window\n");
  const auto hidden = run({"--start-hidden"});
  EXPECT_EQ(hidden.status, 0);
  EXPECT_EQ(hidden.err, "Orvo is already running\n");
  const auto reload = run({"reload-themes"});
  EXPECT_EQ(reload.status, 0);
  EXPECT_EQ(reload.err, "");
  // A notification start hands its answers over; this desktop starts none.
  const auto toast = run({"--toast-activated", "-Embedding"});
  EXPECT_EQ(toast.status, 0);
  EXPECT_EQ(toast.err, "");
  const auto bad_target = run({"12345"});
  EXPECT_EQ(bad_target.status, 2);

  // The window closes on SIGTERM; the running copy ends normally.
  ::kill(primary, SIGTERM);
  const auto ended = wait_for(primary, "primary");
  EXPECT_EQ(ended.status, 0) << ended.err;
  // Its lock and its key file are gone: a new start would become the running copy.
  EXPECT_FALSE(fs::exists(run_dir() / "instance.key"));
  const auto after = run({"reload-themes"});
  EXPECT_EQ(after.status, 1);
}

TEST_F(OrvoProcess, AStaleKeyFileSendsNothingToTheProgramOnItsPort) {
  // A copy that ended without cleaning up left its key file; another
  // program listens on that port now.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  const auto stale_port = std::to_string(ntohs(address.sin_port));
  write_file(run_dir() / "instance.key", stale_port + "\n" + std::string(64, 'a') + "\n");
  const auto contacted = [other] {
    pollfd entry{other, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  };

  const auto reload = run({"reload-themes"});
  EXPECT_EQ(reload.status, 1);
  EXPECT_EQ(reload.err, "Orvo is not running, so there are no themes to reload.\n");
  EXPECT_FALSE(contacted());

  // An ordinary start becomes the running copy and publishes its own port.
  const pid_t primary = spawn({}, "primary");
  ASSERT_TRUE(wait_until([&] {
    const auto key = read_file_once_there(run_dir() / "instance.key");
    return !key.empty() && !key.starts_with(stale_port + "\n");
  })) << read_file(root_ / "primary.err");
  ASSERT_TRUE(window_size(primary)) << "the window closes on SIGTERM once it is open";
  EXPECT_FALSE(contacted());
  ::kill(primary, SIGTERM);
  EXPECT_EQ(wait_for(primary, "primary").status, 0);
  ::close(other);
}

TEST_F(OrvoProcess, ARunFolderThatCannotBeMadeIsReportedInTheLog) {
  // The lock cannot be taken, so this copy runs unguarded; it says so
  // before logging has started, and the warning reaches the log all the same.
  write_file(root_ / "runtime", "a file where the runtime folder should be");
  const pid_t primary = spawn({}, "primary");
  const auto warned = [this] {
    return read_file_once_there(state() / "orvo.log")
               .find("WARN loomwork_instance] cannot take the instance lock; running unguarded: ") !=
           std::string::npos;
  };
  EXPECT_TRUE(wait_until(warned)) << read_file_once_there(state() / "orvo.log") << read_file(root_ / "primary.err");
  ASSERT_TRUE(window_size(primary)) << "the window closes on SIGTERM once it is open";
  ::kill(primary, SIGTERM);
  const auto ended = wait_for(primary, "primary");
  EXPECT_EQ(ended.status, 0) << ended.err;
}

TEST_F(OrvoProcess, AMalformedDemoSizeOpensTheDefaultSize) {
  const pid_t primary = spawn({"--demo-size", "abcx600"}, "primary");
  ASSERT_TRUE(wait_for_listener());
  const auto size = window_size(primary);
  ASSERT_TRUE(size) << read_file(root_ / "primary.err");
  EXPECT_EQ(*size, (std::pair{1180, 780}));
  ::kill(primary, SIGTERM);
  const auto ended = wait_for(primary, "primary");
  EXPECT_EQ(ended.status, 0) << ended.err;
}

}  // namespace
