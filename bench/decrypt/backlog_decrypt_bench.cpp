// backlog_decrypt_bench.cpp - an offline backlog of one-to-one messages
// decrypted per second: 10,000 whisper messages from 8 fake peers with real
// Signal sessions, through the whole receive decryption (session lock,
// engine, plaintext handling, dispatch into the drain batch, batch commits
// with the Signal state) against the Signal engine's raw decryption of the
// same kind of messages, in the same run.
//
//   BM_BacklogPipeline10k   process_enc_nodes for each message, then the
//                           end-of-drain commit; items are messages
//   BM_BacklogRawDecrypt10k decrypt_signal_message_checked_out alone over
//                           the client's Signal store adapter (no lock, no
//                           plaintext handling, no commit)
//
// The ratio of the two rows is the share of a received message's cost spent
// outside the engine. Each iteration sets up fresh sessions and ciphertexts
// while the timer is paused. Times are wall time (the store's work runs on
// its blocking thread).
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <string>
#include <vector>

#include "bench/store/store_bench_support.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"
#include "ferrule/src/message/receive/decrypt/process_enc_nodes.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/localservice/peer_account.h"

namespace {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
namespace decrypt = ferrule::message::receive::decrypt;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::Bytes;
using ferrule::ferrobase::support::Task;

constexpr int kPeers = 8;
constexpr int kMessages = 10'000;

Bytes padded_text(int index) {
  ferrule::ferroschema::Message message;
  message.set_conversation("see you at the station at " + std::to_string(index % 24) + ":15, platform 4");
  const auto encoded = ferrule::ferroschema::encode_message(message);
  Bytes out(encoded.begin(), encoded.end());
  out.insert(out.end(), 4, 4);
  return out;
}

/// One client with its store, Signal cache and drain batch, and the peers'
/// whisper messages for it, in arrival order.
struct Backlog {
  explicit Backlog(int round) : side("orvo-backlog-bench-") {
    runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(side.io.get_executor(), clock,
                                                                         blocking.get_executor());
    ferrule::ferrobase::libsignal::core::ChaChaRandom random(std::array<std::uint8_t, 32>{3, 1, 4});
    auto device = ferrule::ferrobase::store::device::Device::create(random, clock);
    device.pn = own.with_device(0).to_bare();
    device.lid = Jid::with_user_server("800700600", JidServer::Lid);
    persistence = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        side.store, std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock));
    cache = ferrule::ferrobase::store::SignalCache::create();
    client = ferrule::client::Client::create({.runtime = runtime,
                                              .persistence = persistence,
                                              .store = side.store,
                                              .signal_cache = cache,
                                              .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(
                                                  std::shared_ptr<void>(), &clock)});
    static_cast<void>(client->install_caches(
        std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}))));
    batch = ferrule::message::commit_batch::CommitBatch::install(client, {.send_receipts = [](auto) {}});
    adapter = std::make_unique<ferrule::client::signal_store::SignalStoreAdapter>(persistence, cache);

    const auto snapshot = persistence->device_snapshot();
    protocol::PreKeyBundle bundle;
    bundle.registration_id = snapshot->registration_id;
    bundle.signed_pre_key_id = snapshot->signed_pre_key_id;
    bundle.signed_pre_key_public = snapshot->signed_pre_key.public_key;
    bundle.signed_pre_key_signature = snapshot->signed_pre_key_signature;
    bundle.identity_key = snapshot->identity_key.public_key;
    for (int p = 0; p < kPeers; ++p) {
      peers.push_back(testkit::localservice::PeerAccount::create(
          testkit::localservice::KeySource::from_seed("backlog-" + std::to_string(round) + "-" + std::to_string(p)),
          15550000000 + p, {.devices = {0}, .one_time_pre_keys = 0}));
      auto& peer = *peers.back()->device(0);
      if (!peer.start_session(own, bundle)) ok = false;
    }
    // Each peer's first message opens the session; the client answers, so
    // the backlog itself is whisper messages.
    for (auto& account : peers) {
      auto& peer = *account->device(0);
      auto first = peer.encrypt_for(own, padded_text(0));
      if (!first) { ok = false; continue; }
      auto parsed = protocol::PreKeySignalMessage::from_bytes(first->bytes);
      if (!parsed) { ok = false; continue; }
      auto opened = drive_value(protocol::decrypt_prekey_message_checked_out(
          protocol::SessionDecryptInput::owned(std::move(*parsed)), protocol::with_jid(peer.jid()), *adapter, *adapter,
          *adapter, *adapter));
      auto answer = drive_value(protocol::message_encrypt(Bytes{1, 1}, protocol::with_jid(peer.jid()), *adapter, *adapter));
      if (!opened || !answer) { ok = false; continue; }
      const auto view = protocol::serialized(*answer);
      const std::string type = std::holds_alternative<protocol::PreKeySignalMessage>(*answer) ? "pkmsg" : "msg";
      if (!peer.decrypt_from(own, type, Bytes(view.begin(), view.end()))) ok = false;
    }
    for (int i = 0; i < kMessages; ++i) {
      auto& peer = *peers[i % kPeers]->device(0);
      auto sealed = peer.encrypt_for(own, padded_text(i));
      if (!sealed || sealed->type != "msg") { ok = false; break; }
      messages.push_back({peer.jid(), std::move(sealed->bytes)});
    }
  }
  ~Backlog() {
    batch.reset();
    client->disconnect();
    side.io.restart();
    side.io.poll();
    blocking.join();
  }

  /// Runs `task` to its end; timers it leaves behind (the drain's delayed
  /// flush) are not waited for.
  template <class T>
  T drive_value(Task<T> task) {
    std::optional<T> out;
    boost::asio::co_spawn(
        side.io,
        [](Task<T> inner, std::optional<T>* slot) -> Task<void> { slot->emplace(co_await std::move(inner)); }(
            std::move(task), &out),
        ferrule::ferrobase::support::log_stray_exception{"backlog bench"});
    side.io.restart();
    while (!out && side.io.run_one() > 0) {
    }
    return std::move(*out);
  }

  struct Sealed {
    Jid sender;
    Bytes bytes;
  };
  bench_store::StoreSide side;
  boost::asio::thread_pool blocking{1};
  ferrule::ferrobase::support::SteadyClock clock;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache;
  std::shared_ptr<ferrule::client::Client> client;
  std::shared_ptr<ferrule::message::commit_batch::CommitBatch> batch;
  std::unique_ptr<ferrule::client::signal_store::SignalStoreAdapter> adapter;
  Jid own = Jid::with_user_server("15559990000", JidServer::Pn).with_device(4);
  std::vector<std::unique_ptr<testkit::localservice::PeerAccount>> peers;
  std::vector<Sealed> messages;
  bool ok = true;
};

Task<bool> run_pipeline(Backlog& backlog) {
  const auto hooks = decrypt::installed_decrypt_hooks(backlog.client);
  const auto generation = backlog.client->connection_generation();
  int index = 0;
  for (auto& sealed : backlog.messages) {
    ferrule::message::receive::classify::ClassifiedMessage message;
    auto info = std::make_shared<ferrule::message::MessageInfo>();
    info->id = "3EB0" + std::to_string(index++);
    info->source.sender = sealed.sender;
    info->source.chat = sealed.sender.to_bare();
    info->offline = true;
    message.info = info;
    message.sender = sealed.sender;
    message.stanza = std::make_shared<const ferrule::ferrobase::binary::Node>();
    ferrule::message::receive::classify::EncNodeEntry entry;
    entry.enc_type = ferrule::message::receive::classify::EncType::Msg;
    entry.ciphertext = ferrule::ferrobase::binary::SharedBytes::copy_of(sealed.bytes);
    message.session_entries.push_back(std::move(entry));
    auto processing = decrypt::process_enc_nodes(backlog.client, std::move(message), generation, hooks);
    co_await std::move(processing);
  }
  auto finishing = backlog.batch->finish_drain(std::nullopt, std::nullopt, true);
  co_return co_await std::move(finishing);
}

/// Times `run` on a fresh backlog per iteration; the set-up and the
/// tear-down are not timed. `succeeded` judges the run's result while the
/// backlog is still there; a failed set-up or run ends the benchmark with
/// its error.
template <class Run, class Succeeded>
void time_backlog_rounds(benchmark::State& state, int first_round, Run run, Succeeded succeeded,
                         const char* failure) {
  spdlog::set_level(spdlog::level::warn);
  int round = first_round;
  for (auto _ : state) {
    state.PauseTiming();
    auto backlog = std::make_unique<Backlog>(round++);
    if (!backlog->ok || !backlog->side.store) {
      state.SkipWithError("set-up failed");
      break;
    }
    state.ResumeTiming();
    const bool result = backlog->drive_value(run(*backlog));
    state.PauseTiming();
    const bool ok = succeeded(result, *backlog);
    backlog.reset();
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError(failure);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_BacklogPipeline10k(benchmark::State& state) {
  time_backlog_rounds(
      state, 0, run_pipeline,
      [](bool durable, Backlog& backlog) { return durable && backlog.batch->pending_entries() == 0; },
      "backlog not committed");
}
BENCHMARK(BM_BacklogPipeline10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

Task<bool> run_raw(Backlog& backlog) {
  for (auto& sealed : backlog.messages) {
    auto parsed = protocol::SignalMessage::from_bytes(sealed.bytes);
    if (!parsed) co_return false;
    auto decrypting = protocol::decrypt_signal_message_checked_out(std::move(*parsed), protocol::with_jid(sealed.sender),
                                                                   *backlog.adapter, *backlog.adapter);
    auto result = co_await std::move(decrypting);
    if (!result) co_return false;
    benchmark::DoNotOptimize(result->plaintext.data());
  }
  co_return true;
}

void BM_BacklogRawDecrypt10k(benchmark::State& state) {
  time_backlog_rounds(
      state, 100, run_raw, [](bool decrypted, Backlog&) { return decrypted; }, "raw decryption failed");
}
BENCHMARK(BM_BacklogRawDecrypt10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
