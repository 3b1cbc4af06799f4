// inbound_commit_bench.cpp - received messages made durable per second:
// a drain batch of 400 through the inbound commit batch against the raw
// store statements that the same commit runs, in the same run.
//
//   BM_InboundCommit400        CommitBatch::finish_drain over 400 buffered
//                              messages: pending rows written, one dirty
//                              Signal record flushed, the (empty) durability
//                              hook, rows deleted, receipts and the event
//   BM_RawCommitStatements400  the store operations alone:
//                              store_pending_inbound_batch (400 rows),
//                              put_identities_batch (1), delete_pending_inbound_batch (400 keys)
//
// `items_per_second` is messages per second; the ratio of the two rows is
// the share of a commit spent outside the store (encoding, the duplicate
// pass, the permits, receipts and event). Times are wall time: the store's
// work runs on its blocking thread. On a busy machine run with
//   --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
// and read the "min" rows.
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <string>
#include <vector>

#include "bench/store/store_bench_support.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"

namespace {

using bench_store::StoreSide;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::PendingInboundEntry;
using ferrule::ferrobase::store_backend::PendingInboundKey;
using ferrule::ferrobase::support::Task;
namespace commit_batch = ferrule::message::commit_batch;

constexpr int kBatch = 400;
constexpr const char* kChat = "4915112345678@u.zaravuzu.net";
constexpr const char* kAddress = "4915112345678.0";

void timed_ms(benchmark::internal::Benchmark* bench) {
  bench_store::timed(bench);
  bench->Unit(benchmark::kMillisecond);
}

/// Keeps every batch (does nothing with it) and succeeds.
class AcceptingHook final : public ferrule::client::builder::InboundDurabilityHook {
 public:
  Task<std::expected<void, std::string>> commit(std::shared_ptr<ferrule::client::Client>,
                                                const ferrule::message::InboundBatch&) override {
    co_return std::expected<void, std::string>{};
  }
};

/// A typical short text message of the backlog.
std::shared_ptr<const ferrule::ferroschema::Message> text_message(int index) {
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  message->set_conversation("see you at the station at " + std::to_string(index % 24) + ":15, platform 4");
  return message;
}

std::string id_of(int iteration, int index) {
  return "3EB0" + std::to_string(iteration) + "X" + std::to_string(index);
}

Task<void> commit_loop(benchmark::State& state, std::shared_ptr<commit_batch::CommitBatch> batch,
                       std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache) {
  const auto chat = *ferrule::ferrobase::binary::Jid::parse(kChat);
  int iteration = 0;
  for (auto _ : state) {
    ++iteration;
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) {
      auto info = std::make_shared<ferrule::message::MessageInfo>();
      info->source.chat = chat;
      info->source.sender = chat;
      info->id = id_of(iteration, i);
      static_cast<void>(
          batch->push_drain_entry({.message = text_message(i), .info = std::move(info)}, false));
    }
    Bytes ratchet(32, static_cast<std::uint8_t>(iteration));
    auto advancing = cache->put_identity(kAddress, ratchet);
    co_await std::move(advancing);
    state.ResumeTiming();
    auto finishing = batch->finish_drain(std::nullopt, std::nullopt, false);
    const bool durable = co_await std::move(finishing);
    if (!durable) {
      state.SkipWithError("commit not durable");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_InboundCommit400(benchmark::State& state) {
  StoreSide side("orvo-commit-bench-");
  if (!side.store) return state.SkipWithError("open");
  spdlog::set_level(spdlog::level::warn);
  boost::asio::thread_pool blocking(1);
  ferrule::ferrobase::support::SteadyClock clock;
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(side.io.get_executor(), clock,
                                                                            blocking.get_executor());
  auto cache = ferrule::ferrobase::store::SignalCache::create();
  auto client =
      ferrule::client::Client::create({.runtime = runtime, .store = side.store, .signal_cache = cache});
  static_cast<void>(client->install_inbound_durability_hook(std::make_shared<AcceptingHook>()));
  auto batch = commit_batch::CommitBatch::install(client, {.send_receipts = [](auto) {}});
  side.drive(commit_loop(state, batch, cache));
  batch.reset();
  client->disconnect();
  side.io.restart();
  side.io.poll();
  blocking.join();
}
BENCHMARK(BM_InboundCommit400)->Apply(timed_ms);

Task<void> raw_loop(benchmark::State& state, std::shared_ptr<bench_store::sqlite_store::SqliteStore> store) {
  int iteration = 0;
  for (auto _ : state) {
    ++iteration;
    state.PauseTiming();
    std::vector<PendingInboundEntry> rows;
    std::vector<PendingInboundKey> keys;
    rows.reserve(kBatch);
    keys.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      const auto bytes = ferrule::ferroschema::encode_message(*text_message(i));
      rows.push_back({kChat, kChat, id_of(iteration, i), Bytes(bytes.begin(), bytes.end())});
      keys.push_back({kChat, kChat, id_of(iteration, i)});
    }
    std::vector<ferrule::ferrobase::store_backend::IdentityEntry> identities;
    ferrule::ferrobase::store_backend::IdentityEntry identity{.address = kAddress};
    identity.key.fill(static_cast<std::uint8_t>(iteration));
    identities.push_back(std::move(identity));
    state.ResumeTiming();
    auto writing = store->store_pending_inbound_batch(std::move(rows));
    const auto written = co_await std::move(writing);
    auto flushing = store->put_identities_batch(std::move(identities));
    const auto flushed = co_await std::move(flushing);
    auto deleting = store->delete_pending_inbound_batch(std::move(keys));
    const auto deleted = co_await std::move(deleting);
    if (!written || !flushed || !deleted) {
      state.SkipWithError("store operation failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_RawCommitStatements400(benchmark::State& state) {
  StoreSide side("orvo-commit-raw-bench-");
  if (!side.store) return state.SkipWithError("open");
  side.drive(raw_loop(state, side.store));
}
BENCHMARK(BM_RawCommitStatements400)->Apply(timed_ms);

}  // namespace
