// A process killed while it commits app-state patches leaves either the old
// or the new collection state, with exactly the matching MAC rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule_sqlite_storage::testing {
namespace {

using ferrobase::store::AppStateMutationMac;
using ferrobase::store::Bytes;
using ferrobase::store::HashState;

constexpr int kMacsPerPatch = 400;

Bytes index_mac(std::uint64_t version, int i) {
  Bytes mac(32, 0);
  for (int b = 0; b < 8; ++b) mac[b] = static_cast<std::uint8_t>(version >> (8 * b));
  mac[8] = static_cast<std::uint8_t>(i);
  mac[9] = static_cast<std::uint8_t>(i >> 8);
  return mac;
}

/// Commits patch after patch; each one replaces the previous patch's MACs
/// with its own. Reports every commit with one byte on `ready`.
[[noreturn]] void commit_forever(const std::filesystem::path& file, int ready) {
  asio::io_context io;
  auto opened = run_task(io, sqlite_store::SqliteStore::open(file_config(file)));
  if (!opened) _exit(2);
  auto store = *opened;
  for (std::uint64_t version = 1;; ++version) {
    HashState state;
    state.version = version;
    state.hash.fill(static_cast<std::uint8_t>(version));
    std::vector<Bytes> removed;
    std::vector<AppStateMutationMac> added;
    for (int i = 0; i < kMacsPerPatch; ++i) {
      if (version > 1) removed.push_back(index_mac(version - 1, i));
      added.push_back({index_mac(version, i), Bytes(32, static_cast<std::uint8_t>(version))});
    }
    const auto done =
        run_task(io, store->commit_app_state_patch("regular", state, std::move(removed), std::move(added)));
    if (!done) _exit(3);
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) _exit(4);
  }
}

TEST(PatchCommitCrashTest, AKilledCommitLeavesTheOldOrTheNewStateNeverAMix) {
  for (int round = 0; round < 5; ++round) {
    TempFolder folder;
    const auto file = folder.path() / "session.db";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      commit_forever(file, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // Let the child commit a few patches, then kill it while it works on the next.
    const int commits = 1 + 2 * round;
    for (int seen = 0; seen < commits;) {
      char byte = 0;
      const auto got = ::read(pipe_fds[0], &byte, 1);
      ASSERT_EQ(got, 1) << "child stopped early";
      ++seen;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << status;
    ::close(pipe_fds[0]);

    asio::io_context io;
    auto store = open_store(io, file_config(file));
    ASSERT_TRUE(store);
    const auto state = run_task(io, store->get_app_state_version("regular"));
    ASSERT_TRUE(state && *state);
    const auto version = (*state)->version;
    EXPECT_GE(version, static_cast<std::uint64_t>(commits));
    EXPECT_EQ((*state)->hash[0], static_cast<std::uint8_t>(version));
    auto raw = open_keyed(file);
    EXPECT_EQ(query_int(raw, "SELECT count(*) FROM app_state_mutation_macs WHERE name = 'regular'"), kMacsPerPatch);
    EXPECT_EQ(query_int(raw, "SELECT min(version) FROM app_state_mutation_macs"), static_cast<std::int64_t>(version));
    EXPECT_EQ(query_int(raw, "SELECT max(version) FROM app_state_mutation_macs"), static_cast<std::int64_t>(version));
  }
}

}  // namespace
}  // namespace ferrule_sqlite_storage::testing
