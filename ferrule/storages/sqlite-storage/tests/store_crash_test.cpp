// A process killed while it commits an app-state patch leaves either the old
// or the new collection state, with exactly the matching MAC rows.
//
// The child process commits patch 1, then arms a statement hook that kills
// it at a chosen point of patch 2: before a given statement of the patch,
// just before its COMMIT, or after it (at the BEGIN of patch 3). The patch of 400 removed and 400
// added MACs runs six statements: the state row, one delete of 400 index
// MACs and four inserts of 100.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <atomic>

#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::AppStateMutationMac;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::HashState;
using Kind = shared::StatementEvent::Kind;

constexpr int kMacsPerPatch = 400;
constexpr int kStatementsPerPatch = 6;

Bytes index_mac(std::uint64_t version, int i) {
  Bytes mac(32, 0);
  for (int b = 0; b < 8; ++b) mac[b] = static_cast<std::uint8_t>(version >> (8 * b));
  mac[8] = static_cast<std::uint8_t>(i);
  mac[9] = static_cast<std::uint8_t>(i >> 8);
  return mac;
}

/// Where the child dies: on the `occurrence`-th event of `kind` after patch
/// 1 (the hook runs before the statement or command it reports).
struct KillPoint {
  const char* name;
  Kind kind;
  int occurrence;
  std::uint64_t expected_version;  ///< what the file holds afterwards
};

void PrintTo(const KillPoint& value, std::ostream* out) { *out << value.name; }

/// Patch `version`: it replaces the MACs of the patch before it.
[[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::store_backend::StoreResult<void>> commit_patch(std::shared_ptr<sqlite_store::SqliteStore> store,
                                                                        std::uint64_t version) {
  HashState state;
  state.version = version;
  state.hash.fill(static_cast<std::uint8_t>(version));
  std::vector<Bytes> removed;
  std::vector<AppStateMutationMac> added;
  for (int i = 0; i < kMacsPerPatch; ++i) {
    if (version > 1) removed.push_back(index_mac(version - 1, i));
    added.push_back({index_mac(version, i), Bytes(32, static_cast<std::uint8_t>(version))});
  }
  auto committing = store->commit_app_state_patch("regular", state, std::move(removed), std::move(added));
  co_return co_await std::move(committing);
}

[[noreturn]] void commit_and_die(const std::filesystem::path& file, const KillPoint& point) {
  std::atomic<bool> armed = false;
  std::atomic<int> seen = 0;
  auto config = file_config(file);
  config.instrumentation = std::make_shared<const shared::Instrumentation>([&](const shared::StatementEvent& event) {
    if (!armed || event.kind != point.kind || ++seen != point.occurrence) return;
    ::kill(::getpid(), SIGKILL);
  });
  asio::io_context io;
  auto opened = run_task(io, sqlite_store::SqliteStore::open(config));
  if (!opened) _exit(2);
  if (!run_task(io, commit_patch(*opened, 1))) _exit(3);
  armed = true;
  (void)run_task(io, commit_patch(*opened, 2));
  // The kill point after patch 2's commit is patch 3's BEGIN.
  (void)run_task(io, commit_patch(*opened, 3));
  _exit(4);  // the kill point was never reached
}

class PatchCommitCrashTest : public ::testing::TestWithParam<KillPoint> {};

TEST_P(PatchCommitCrashTest, AKilledCommitLeavesTheOldOrTheNewStateNeverAMix) {
  const KillPoint& point = GetParam();
  TempDir folder;
  const auto file = folder.path() / "session.db";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) commit_and_die(file, point);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended on its own with " << status;

  asio::io_context io;
  auto store = open_store(io, file_config(file));
  ASSERT_TRUE(store);
  const auto state = run_task(io, store->get_app_state_version("regular"));
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->version, point.expected_version);
  EXPECT_EQ((*state)->hash[0], static_cast<std::uint8_t>(point.expected_version));
  auto raw = open_keyed(file);
  const auto version = static_cast<std::int64_t>(point.expected_version);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM app_state_mutation_macs WHERE name = 'regular'"), kMacsPerPatch);
  EXPECT_EQ(query_int(raw, "SELECT min(version) FROM app_state_mutation_macs"), version);
  EXPECT_EQ(query_int(raw, "SELECT max(version) FROM app_state_mutation_macs"), version);
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, PatchCommitCrashTest,
    ::testing::Values(KillPoint{"BeforeTheFirstStatement", Kind::StartQuery, 1, 1},
                      KillPoint{"AfterTheStateRow", Kind::StartQuery, 2, 1},
                      KillPoint{"AfterTheDeletes", Kind::StartQuery, 3, 1},
                      KillPoint{"BeforeTheLastInsert", Kind::StartQuery, kStatementsPerPatch, 1},
                      KillPoint{"BeforeCommit", Kind::CommitTransaction, 1, 1},
                      KillPoint{"AfterCommit", Kind::BeginTransaction, 2, 2}),
    [](const ::testing::TestParamInfo<KillPoint>& point) { return std::string(point.param.name); });

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
