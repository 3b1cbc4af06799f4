// A client process killed at any step of an inbound commit and started
// again on what the server still holds loses no message and keeps every
// message exactly once: the acknowledged ones were kept by the application
// before their receipt left, and every other one is redelivered and either
// replayed from its stored row or decrypted with Signal state that never
// ran ahead of the stored messages.
//
// The helper program (kill_child) is one life of such a client; this test
// plays the server: it hands the child the queue of messages it holds,
// reads the receipts, and after the kill redelivers everything that was
// not acknowledged.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

extern char** environ;

namespace ferrule::message::commit_batch::test {
namespace {

constexpr int kMessages = 12;
constexpr int kBatchSize = 4;
constexpr int kKillBatch = 2;
constexpr int kExitLost = 7;

struct KillCase {
  const char* point;
};
void PrintTo(const KillCase& value, std::ostream* out) {
  *out << value.point;
}

/// How one life of the child ended, with the receipts it wrote.
struct Life {
  int status = 0;
  std::vector<std::string> receipts;
};

Life run_child(const testkit::support::TempDir& folder, const std::vector<std::string>& queue,
               const std::string& point) {
  const auto queue_file = (folder.path() / "queue").string();
  {
    std::ofstream out(queue_file, std::ios::trunc);
    for (const auto& id : queue) out << id << "\n";
  }
  // Both ends close in the child on exec; only the copy at descriptor 3
  // (dup2 clears the flag) stays open there.
  int receipts[2];
  EXPECT_EQ(::pipe2(receipts, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, receipts[1], 3);
  const std::string store = (folder.path() / "session.db").string();
  const std::string journal = (folder.path() / "journal").string();
  const std::string kill_batch = std::to_string(kKillBatch);
  const std::string batch_size = std::to_string(kBatchSize);
  std::vector<char*> args = {const_cast<char*>(ORVO_COMMIT_KILL_CHILD), const_cast<char*>(store.c_str()),
                             const_cast<char*>(journal.c_str()),        const_cast<char*>(queue_file.c_str()),
                             const_cast<char*>(point.c_str()),          const_cast<char*>(kill_batch.c_str()),
                             const_cast<char*>(batch_size.c_str()),     nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, ORVO_COMMIT_KILL_CHILD, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(receipts[1]);
  Life life;
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) {
    ::close(receipts[0]);
    return life;
  }
  // The pipe ends when the child does (it holds the only write end).
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(receipts[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(receipts[0]);
  EXPECT_EQ(::waitpid(child, &life.status, 0), child);
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    life.receipts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return life;
}

std::vector<std::string> journal_of(const testkit::support::TempDir& folder) {
  std::vector<std::string> ids;
  std::ifstream in(folder.path() / "journal");
  for (std::string line; std::getline(in, line);) ids.push_back(line);
  return ids;
}

class CommitKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(CommitKillTest, EveryMessageIsKeptExactlyOnceAndNoneIsLost) {
  testkit::support::TempDir folder("orvo-commit-kill");
  std::vector<std::string> all;
  for (int i = 1; i <= kMessages; ++i) all.push_back("m" + std::to_string(i));

  const auto first = run_child(folder, all, GetParam().point);
  ASSERT_TRUE(WIFSIGNALED(first.status) && WTERMSIG(first.status) == SIGKILL)
      << "the child did not die at its kill point: status " << first.status;

  // Every acknowledged message was kept by the application before its
  // receipt left.
  const auto kept_before = journal_of(folder);
  for (const auto& id : first.receipts) {
    EXPECT_NE(std::find(kept_before.begin(), kept_before.end(), id), kept_before.end())
        << id << " acked but not kept";
  }

  // The server redelivers what was not acknowledged, in order.
  std::vector<std::string> redelivered;
  for (const auto& id : all) {
    if (std::find(first.receipts.begin(), first.receipts.end(), id) == first.receipts.end())
      redelivered.push_back(id);
  }
  const auto second = run_child(folder, redelivered, "none");
  ASSERT_TRUE(WIFEXITED(second.status)) << "status " << second.status;
  ASSERT_NE(WEXITSTATUS(second.status), kExitLost) << "a redelivered message could no longer be decrypted";
  ASSERT_EQ(WEXITSTATUS(second.status), 0);

  std::multiset<std::string> acked(first.receipts.begin(), first.receipts.end());
  acked.insert(second.receipts.begin(), second.receipts.end());
  for (const auto& id : all)
    EXPECT_EQ(acked.count(id), 1u) << id << " acknowledged " << acked.count(id) << " times";

  const auto journal = journal_of(folder);
  std::map<std::string, int> kept;
  for (const auto& id : journal) ++kept[id];
  EXPECT_EQ(kept.size(), all.size());
  for (const auto& id : all) EXPECT_EQ(kept[id], 1) << id << " kept " << kept[id] << " times";

  // Nothing is left to replay.
  asio::io_context io;
  ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig config;
  config.path = (folder.path() / "session.db").string();
  ferrule::storages::sqlite_storage::sqlite_store::StoreKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(0x41 + i);
  config.key = key;
  auto store =
      testkit::support::run_task(io, ferrule::storages::sqlite_storage::sqlite_store::SqliteStore::open(
                                         config, {.own_blocking_threads = 1}));
  ASSERT_TRUE(store);
  for (const auto& id : all) {
    auto row = testkit::support::run_task(
        io,
        (*store)->get_pending_inbound("4915112345678@u.zaravuzu.net", "4915112345678@u.zaravuzu.net", id));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->has_value()) << id << " still has a pending row";
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, CommitKillTest,
                         ::testing::Values(KillCase{"rows"}, KillCase{"secrets"}, KillCase{"signal"},
                                           KillCase{"hook"}, KillCase{"delete"}, KillCase{"receipt"}),
                         [](const ::testing::TestParamInfo<KillCase>& param_info) {
                           return std::string(param_info.param.point);
                         });

}  // namespace
}  // namespace ferrule::message::commit_batch::test
