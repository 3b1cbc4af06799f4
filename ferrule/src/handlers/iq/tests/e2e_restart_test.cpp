// End-to-end across processes: a bot in a child process on a fresh data
// folder is linked by QR code against the local service, the process is
// killed, and a new process on the same folder logs in with the saved
// identity without pairing again.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/localservice/pairing_rules.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/support/temp_dir.h"

extern char** environ;

namespace ferrule::handlers::iq::e2e {
namespace {

namespace localservice = testkit::localservice;
using localservice::Match;
using localservice::Script;

/// The child program, next to the test binary (tests run in their folder).
constexpr const char* kChildProgram = "./ferrule_handlers_iq_pairing_child";

/// A running child with its standard output read line by line.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  }
  ~ChildProcess() {
    kill_now();
    if (out_ >= 0) close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  /// Ends the process at once, as a crash or a power cut would.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  /// Reads what is there; the complete lines so far.
  const std::vector<std::string>& lines() {
    char buffer[4096];
    while (true) {
      const auto got = read(out_, buffer, sizeof buffer);
      if (got <= 0) break;
      partial_.append(buffer, static_cast<std::size_t>(got));
    }
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    return lines_;
  }
  /// The newest line that starts with `prefix`, without it.
  std::optional<std::string> last(std::string_view prefix) {
    const auto& all = lines();
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
      if (line->starts_with(prefix)) return line->substr(prefix.size());
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

std::string hex(const localservice::Key32& key) {
  std::string out;
  char digits[3];
  for (const auto byte : key) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

class E2eRestartTest : public localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-restart"});
    phone_ = std::make_unique<localservice::PairingPhone>(localservice::KeySource::from_seed("e2e-restart-phone"),
                                                          localservice::PairingOptions{}, clock_, service_->journal());
    phone_->install(service_->rules());
    service_->rules().on_login(Script().reply(phone_->login_responder([](const localservice::ReplyContext&) {
      return std::vector<localservice::Node>{localservice::stanzas::failure("401")};
    })));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(localservice::stanzas::iq_result()));
  }

  std::unique_ptr<ChildProcess> start_child() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        kChildProgram, dir_.path().string(), service_->chat_url(), hex(service_->noise_root_key()),
        std::to_string(service_->noise_root_serial())});
  }

  std::unique_ptr<localservice::PairingPhone> phone_;
  testkit::support::TempDir dir_;
};

TEST_F(E2eRestartTest, APairedClientKilledAndStartedAgainLogsInWithItsSavedIdentity) {
  auto first = start_child();
  ASSERT_TRUE(first->started());
  ASSERT_TRUE(spin_until([&] { return first->last("QR ").has_value(); }, std::chrono::seconds(60)))
      << "the child shows a QR code";
  auto scanned = phone_->scan(*first->last("QR "));
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_TRUE(service_->push(std::move(*scanned)));
  ASSERT_TRUE(spin_until([&] { return first->last("LOGGED_IN ").has_value(); }, std::chrono::seconds(60)))
      << "paired and logged in";
  EXPECT_TRUE(first->last("PAIRED").has_value());
  EXPECT_EQ(*first->last("LOGGED_IN "), "15551230001:1");
  ASSERT_EQ(phone_->paired_devices().size(), 1U);
  const auto& kept = service_->journal().entries();
  const auto linked_sends = kept.empty() ? std::size_t{0} : kept.back().index + 1;

  // No orderly shutdown: the pairing must already be on disk.
  first->kill_now();

  auto second = start_child();
  ASSERT_TRUE(second->started());
  ASSERT_TRUE(spin_until([&] { return second->last("LOGGED_IN ").has_value(); }, std::chrono::seconds(60)))
      << "lines: " << second->lines().size();
  EXPECT_EQ(*second->last("LOGGED_IN "), "15551230001:1") << "the same identity";
  EXPECT_FALSE(second->last("QR ").has_value()) << "no pairing again";
  EXPECT_EQ(phone_->paired_devices().size(), 1U);
  bool pair_device_again = false;
  for (const auto& entry : service_->journal().entries()) {
    if (entry.index >= linked_sends && entry.kind == localservice::EntryKind::Sent && entry.stanza &&
        Match::tag("iq").child(Match::tag("pair-device")).matches(*entry.stanza)) {
      pair_device_again = true;
    }
  }
  EXPECT_FALSE(pair_device_again);
}

}  // namespace
}  // namespace ferrule::handlers::iq::e2e
