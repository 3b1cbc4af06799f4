// A received message is acknowledged only once its buffered row is stored;
// a process killed anywhere around that point loses no acknowledged
// message, and a redelivery of any message leaves one row.
//
// The child process buffers one step of messages at a time (one message
// through store_pending_inbound, or three through the batch), waiting for
// the parent's go before each step, and writes the ids of a step to the ack
// pipe only after the store returned. It dies (SIGKILL) at step kKillStep:
// before the step's statement or COMMIT runs, after the store returned but
// before the ack, or (killed by the parent) after the parent read the ack.
// The parent synchronises on the pipes only.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::PendingInboundEntry;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using Kind = shared::StatementEvent::Kind;

constexpr const char* kKillChat = "120363041234567890@g.zaravuzu.net";
constexpr const char* kKillSender = "4915112345678:3@u.zaravuzu.net";
constexpr int kKillStep = 3;
constexpr int kBatchSize = 3;
/// A safety limit for a child that hangs; never reached by a working store.
constexpr int kPipeTimeoutMs = 60'000;

enum class KillPoint {
  BeforeTheWrite,  ///< the step's REPLACE (single) or COMMIT (batch) never runs
  AfterTheStoreBeforeTheAck,
  AfterTheAck,
};

struct KillCase {
  const char* name;
  bool batch;
  KillPoint point;
};

void PrintTo(const KillCase& value, std::ostream* out) { *out << value.name; }

/// The threads of this process. The child does far more than the
/// async-signal-safe calls after fork() (it opens a store), which is sound
/// only when the parent had no other thread at the fork.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

/// The most threads of a process that runs nothing of its own: the main
/// thread, and the background thread that the thread sanitizer's runtime
/// starts once the process has had a second thread.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kQuietThreadCount = 2;
#else
constexpr std::size_t kQuietThreadCount = 1;
#endif

std::string message_id(int step, int index) { return "3EB0-" + std::to_string(step) + "-" + std::to_string(index); }

Bytes message_of(const std::string& id) { return Bytes(id.begin(), id.end()); }

std::vector<std::string> ids_of_step(const KillCase& c, int step) {
  std::vector<std::string> ids;
  for (int i = 0; i < (c.batch ? kBatchSize : 1); ++i) ids.push_back(message_id(step, i));
  return ids;
}

/// Buffers the messages of one step the way the case does.
[[nodiscard]] StoreTask<void> buffer_step(std::shared_ptr<sqlite_store::SqliteStore> store, bool batch,
                                          std::vector<std::string> ids) {
  if (!batch) {
    auto storing = store->store_pending_inbound(kKillChat, kKillSender, ids.front(), message_of(ids.front()));
    co_return co_await std::move(storing);
  }
  std::vector<PendingInboundEntry> entries;
  for (const auto& id : ids) entries.push_back({kKillChat, kKillSender, id, message_of(id)});
  auto storing = store->store_pending_inbound_batch(std::move(entries));
  co_return co_await std::move(storing);
}

[[noreturn]] void buffer_and_acknowledge(const std::filesystem::path& file, const KillCase& c, int go_fd, int ack_fd) {
  std::atomic<bool> die_at_write = false;
  auto config = file_config(file);
  config.instrumentation = std::make_shared<const shared::Instrumentation>([&](const shared::StatementEvent& event) {
    if (!die_at_write) return;
    const bool write = c.batch ? event.kind == Kind::CommitTransaction
                               : event.kind == Kind::StartQuery &&
                                     event.diagnostic.starts_with("REPLACE INTO `pending_inbound_messages`");
    if (write) ::kill(::getpid(), SIGKILL);
  });
  asio::io_context io;
  auto opened = run_task(io, sqlite_store::SqliteStore::open(config));
  if (!opened) _exit(2);
  for (int step = 1;; ++step) {
    char go = 0;
    if (::read(go_fd, &go, 1) != 1) _exit(3);
    die_at_write = step == kKillStep && c.point == KillPoint::BeforeTheWrite;
    if (!run_task(io, buffer_step(*opened, c.batch, ids_of_step(c, step)))) _exit(4);
    if (step == kKillStep && c.point == KillPoint::AfterTheStoreBeforeTheAck) ::kill(::getpid(), SIGKILL);
    std::string acks;
    for (const auto& id : ids_of_step(c, step)) acks += id + "\n";
    if (::write(ack_fd, acks.data(), acks.size()) != static_cast<ssize_t>(acks.size())) _exit(5);
  }
}

/// The parent's ends of the two pipes, and the lines read so far.
class ChildLink {
 public:
  ChildLink(int go_fd, int ack_fd) : go_fd_(go_fd), ack_fd_(ack_fd) {}
  ~ChildLink() {
    ::close(go_fd_);
    ::close(ack_fd_);
  }
  [[nodiscard]] bool go() const {
    const char go = 'g';
    return ::write(go_fd_, &go, 1) == 1;
  }
  /// Reads acknowledged ids until `count` lines came; false on end of
  /// pipe or when the safety limit passes.
  [[nodiscard]] bool read_acks(std::size_t count, std::vector<std::string>& out) {
    while (true) {
      while (count > 0) {
        const auto end = buffer_.find('\n');
        if (end == std::string::npos) break;
        out.push_back(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        --count;
      }
      if (count == 0) return true;
      pollfd readable{ack_fd_, POLLIN, 0};
      if (::poll(&readable, 1, kPipeTimeoutMs) != 1) return false;
      char chunk[256];
      const ssize_t n = ::read(ack_fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int go_fd_;
  int ack_fd_;
  std::string buffer_;
};

class PendingInboundKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(PendingInboundKillTest, EveryAcknowledgedMessageSurvivesAndARedeliveryLeavesOneRow) {
  const KillCase& c = GetParam();
  // A child that died early must fail the test, not end it with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  TempDir folder;
  const auto file = folder.path() / "session.db";
  int go_pipe[2];
  int ack_pipe[2];
  ASSERT_EQ(::pipe(go_pipe), 0);
  ASSERT_EQ(::pipe(ack_pipe), 0);
  ASSERT_LE(thread_count(), kQuietThreadCount) << "an earlier test left a thread running";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go_pipe[1]);
    ::close(ack_pipe[0]);
    buffer_and_acknowledge(file, c, go_pipe[0], ack_pipe[1]);
  }
  ::close(go_pipe[0]);
  ::close(ack_pipe[1]);
  std::vector<std::string> acknowledged;
  {
    ChildLink link(go_pipe[1], ack_pipe[0]);
    for (int step = 1; step < kKillStep; ++step) {
      ASSERT_TRUE(link.go());
      ASSERT_TRUE(link.read_acks(ids_of_step(c, step).size(), acknowledged)) << "step " << step;
    }
    ASSERT_TRUE(link.go());
    if (c.point == KillPoint::AfterTheAck) {
      ASSERT_TRUE(link.read_acks(ids_of_step(c, kKillStep).size(), acknowledged));
      // The child now waits for the next go.
      ASSERT_EQ(::kill(child, SIGKILL), 0);
    } else {
      // The child kills itself; its end of the pipe closes with it.
      EXPECT_FALSE(link.read_acks(1, acknowledged)) << "a message was acknowledged at the kill step";
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended on its own with " << status;
  ASSERT_EQ(acknowledged.size(), (c.point == KillPoint::AfterTheAck ? kKillStep : kKillStep - 1) * ids_of_step(c, 1).size());

  asio::io_context io;
  auto store = open_store(io, file_config(file));
  ASSERT_TRUE(store);
  for (const auto& id : acknowledged) {
    const auto stored = run_task(io, store->get_pending_inbound(kKillChat, kKillSender, id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, message_of(id)) << id << " was acknowledged but is not buffered";
  }
  const std::set<std::string> acked(acknowledged.begin(), acknowledged.end());
  for (const auto& id : ids_of_step(c, kKillStep)) {
    if (acked.contains(id)) continue;
    const auto stored = run_task(io, store->get_pending_inbound(kKillChat, kKillSender, id));
    ASSERT_TRUE(stored);
    // A store that returned is on disk, acknowledged or not; one killed
    // before its write left nothing.
    EXPECT_EQ(stored->has_value(), c.point == KillPoint::AfterTheStoreBeforeTheAck) << id;
  }

  // The server sends every message of every step again.
  for (int step = 1; step <= kKillStep; ++step) {
    ASSERT_TRUE(run_task(io, buffer_step(store, c.batch, ids_of_step(c, step))));
  }
  auto raw = open_keyed(file);
  const auto all = static_cast<std::int64_t>(kKillStep * ids_of_step(c, 1).size());
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM pending_inbound_messages"), all);
  EXPECT_EQ(query_int(raw, "SELECT count(DISTINCT id) FROM pending_inbound_messages"), all);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM pending_inbound_messages WHERE CAST(message AS TEXT) = id"), all);
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, PendingInboundKillTest,
    ::testing::Values(KillCase{"SingleBeforeTheWrite", false, KillPoint::BeforeTheWrite},
                      KillCase{"SingleAfterTheStoreBeforeTheAck", false, KillPoint::AfterTheStoreBeforeTheAck},
                      KillCase{"SingleAfterTheAck", false, KillPoint::AfterTheAck},
                      KillCase{"BatchBeforeTheCommit", true, KillPoint::BeforeTheWrite},
                      KillCase{"BatchAfterTheStoreBeforeTheAck", true, KillPoint::AfterTheStoreBeforeTheAck},
                      KillCase{"BatchAfterTheAck", true, KillPoint::AfterTheAck}),
    [](const ::testing::TestParamInfo<KillCase>& point) { return std::string(point.param.name); });

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
