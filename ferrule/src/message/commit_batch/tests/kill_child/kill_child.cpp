// kill_child.cpp - one life of a client that receives a queue of messages
// from one peer in drain mode and commits them through the inbound commit
// batch into a SQLCipher store, with a durability hook that journals each
// kept message in a file of the application. Used by the kill test, which
// kills this process at one step of a commit and then runs it again on the
// messages the "server" still holds.
//
//   kill_child <store file> <journal file> <queue file> <kill point> <kill batch> <batch size>
//
// The receipts of committed messages are written as "id\n" lines to file
// descriptor 3. A message is "decrypted" by advancing a ratchet record
// (the identity record of the peer's address, its first four bytes the
// index of the last decrypted message) in the client's Signal cache; like
// a real ratchet it cannot decrypt an index it has passed, so a message
// whose advance reached the store without its row, and that the application
// does not hold, is lost: the process then exits with kLost. A message whose
// pending row exists is replayed from the row instead of being decrypted; a
// message the ratchet is past and the application holds is a copy whose
// receipt never left, and only gets its receipt.
//
// Kill points: none, rows (the pending rows were written), secrets (the
// message secrets are being stored), signal (the Signal state was
// written), hook (the application journaled the batch), delete (before
// the rows are deleted), receipt (after the first receipt was written).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "testkit/support/run_task.h"

namespace {

namespace commit_batch = ferrule::message::commit_batch;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::support::Task;

constexpr int kLost = 7;
constexpr int kUsage = 2;
constexpr int kFailed = 3;
constexpr int kReceiptFd = 3;
constexpr const char* kChat = "4915112345678@u.zaravuzu.net";
constexpr const char* kAddress = "4915112345678.0";

std::string kill_point;
int kill_batch = 0;
int batch_number = 0;

void maybe_die(const char* point) {
  if (batch_number == kill_batch && kill_point == point) ::kill(::getpid(), SIGKILL);
}

/// The store with the kill points around its writes.
class DyingStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;
  StoreTask<void> store_pending_inbound_batch(
      std::vector<ferrule::ferrobase::store_backend::PendingInboundEntry> entries) override {
    auto writing = ForwardingStoreBackend::store_pending_inbound_batch(std::move(entries));
    auto written = co_await std::move(writing);
    if (written) maybe_die("rows");
    co_return written;
  }
  StoreTask<void> put_identities_batch(
      std::vector<ferrule::ferrobase::store_backend::IdentityEntry> entries) override {
    auto writing = ForwardingStoreBackend::put_identities_batch(std::move(entries));
    auto written = co_await std::move(writing);
    if (written) maybe_die("signal");
    co_return written;
  }
  StoreTask<void> identity_write(std::string address, ferrule::ferrobase::store_backend::Key32 key) override {
    auto writing = ForwardingStoreBackend::identity_write(std::move(address), std::move(key));
    auto written = co_await std::move(writing);
    if (written) maybe_die("signal");
    co_return written;
  }
  StoreTask<void> delete_pending_inbound_batch(
      std::vector<ferrule::ferrobase::store_backend::PendingInboundKey> keys) override {
    maybe_die("delete");
    auto deleting = ForwardingStoreBackend::delete_pending_inbound_batch(std::move(keys));
    co_return co_await std::move(deleting);
  }
};

/// The application: a journal file of kept message ids, synced per batch;
/// a message it holds already is not kept twice.
class JournalHook final : public ferrule::client::builder::InboundDurabilityHook {
 public:
  explicit JournalHook(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) kept_.insert(line);
  }
  Task<std::expected<void, std::string>> commit(std::shared_ptr<ferrule::client::Client>,
                                                const ferrule::message::InboundBatch& batch) override {
    std::string lines;
    for (const auto& entry : *batch.entries) {
      if (kept_.insert(entry.info->id).second) lines += entry.info->id + "\n";
    }
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) co_return std::unexpected(std::string("journal unavailable"));
    const bool written =
        ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) co_return std::unexpected(std::string("journal write failed"));
    maybe_die("hook");
    co_return std::expected<void, std::string>{};
  }

  [[nodiscard]] bool holds(const std::string& id) const { return kept_.contains(id); }

 private:
  std::string path_;
  std::set<std::string> kept_;
};

std::uint32_t index_of(const std::string& id) {
  return static_cast<std::uint32_t>(std::stoul(id.substr(1)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return kUsage;
  // The receipts go to descriptor 3, which must be the pipe: written into
  // a store file it would corrupt it.
  struct stat receipt_fd {};
  if (::fstat(kReceiptFd, &receipt_fd) != 0 || !S_ISFIFO(receipt_fd.st_mode)) return kUsage;
  const std::string store_path = argv[1];
  const std::string journal = argv[2];
  const std::string queue_path = argv[3];
  kill_point = argv[4];
  kill_batch = std::atoi(argv[5]);
  const auto batch_size = static_cast<std::size_t>(std::atoi(argv[6]));

  std::vector<std::string> queue;
  {
    std::ifstream in(queue_path);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) queue.push_back(line);
    }
  }

  asio::io_context io;
  asio::thread_pool pool{1};
  ferrule::ferrobase::support::SteadyClock clock;
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock,
                                                                            pool.get_executor());
  ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig config;
  config.path = store_path;
  ferrule::storages::sqlite_storage::sqlite_store::StoreKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(0x41 + i);
  config.key = key;
  auto opened =
      testkit::support::run_task(io, ferrule::storages::sqlite_storage::sqlite_store::SqliteStore::open(
                                         config, {.own_blocking_threads = 1}));
  if (!opened) return kFailed;
  auto store = std::make_shared<DyingStore>(*opened);
  auto cache = ferrule::ferrobase::store::SignalCache::create();
  auto client = ferrule::client::Client::create({.runtime = runtime, .store = store, .signal_cache = cache});
  auto application = std::make_shared<JournalHook>(journal);
  if (!client->install_inbound_durability_hook(application)) return kFailed;

  commit_batch::CommitHooks hooks;
  hooks.send_receipts = [](std::vector<std::shared_ptr<const ferrule::message::MessageInfo>> infos) {
    for (const auto& info : infos) {
      const auto line = info->id + "\n";
      if (::write(kReceiptFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(kFailed);
      maybe_die("receipt");
    }
  };
  hooks.persist_batch_secrets =
      [](const ferrule::message::InboundBatch&) -> Task<std::expected<void, std::string>> {
    maybe_die("secrets");
    co_return std::expected<void, std::string>{};
  };
  auto batch = commit_batch::CommitBatch::install(client, std::move(hooks));
  const auto chat = *ferrule::ferrobase::binary::Jid::parse(kChat);

  for (const auto& id : queue) {
    auto row = testkit::support::run_task(io, store->get_pending_inbound(kChat, kChat, id));
    if (!row) return kFailed;
    auto message = std::make_shared<ferrule::ferroschema::Message>();
    if (*row) {
      // Replayed from its row: decrypted in an earlier life.
      if (!ferrule::ferroschema::decode_message(**row, *message)) return kFailed;
    } else {
      auto current = testkit::support::run_task(io, cache->get_identity(*store, kAddress));
      if (!current) return kFailed;
      std::uint32_t last = 0;
      if (*current) {
        const auto& bytes = ***current;
        last = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
      }
      const auto index = index_of(id);
      if (index <= last) {
        // The ratchet is past it: a copy of a message processed before the
        // crash, whose receipt never left. It must be one the application
        // kept; then it only needs its receipt.
        if (!application->holds(id)) return kLost;
        const auto line = id + "\n";
        if (::write(kReceiptFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
          return kFailed;
        continue;
      }
      Bytes advanced(32, 0);
      advanced[0] = static_cast<std::uint8_t>(index >> 24);
      advanced[1] = static_cast<std::uint8_t>(index >> 16);
      advanced[2] = static_cast<std::uint8_t>(index >> 8);
      advanced[3] = static_cast<std::uint8_t>(index);
      testkit::support::run_task(io, cache->put_identity(kAddress, advanced));
      message->set_conversation("message " + id);
    }
    auto info = std::make_shared<ferrule::message::MessageInfo>();
    info->source.chat = chat;
    info->source.sender = chat;
    info->id = id;
    static_cast<void>(batch->push_drain_entry(
        ferrule::message::InboundEntry{.message = std::move(message), .info = std::move(info)}, false));
    if (batch->pending_entries() >= batch_size) {
      ++batch_number;
      if (!testkit::support::run_task(io, batch->finish_drain(std::nullopt, std::nullopt, false)))
        return kFailed;
    }
  }
  ++batch_number;
  if (!testkit::support::run_task(io, batch->finish_drain(std::nullopt, std::nullopt, true))) return kFailed;
  batch.reset();
  client->disconnect();
  client.reset();
  store.reset();
  opened->reset();
  pool.join();
  return 0;
}
