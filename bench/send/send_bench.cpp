// send_bench.cpp - the cost of a send: one text to an account with 5
// devices and to a group of 50 devices, all with established sessions (and
// the group's sender key distributed), through the whole send pipeline
// (route, encryption, stanza, durable Signal state, waiter, write) with the
// connection replaced by one that drops every frame, beside the Signal
// engine's raw encryption of the same text in the same run; and the loopback
// round trip of a text from the send to the first delivery receipt of the
// peer over the local test service.
//
//   BM_SendDirect5Devices   send_message to the 5-device account; items are sends
//   BM_RawEncrypt5Devices   message_encrypt for the same 5 sessions (no lock,
//                           no stanza, no store write)
//   BM_SendGroup50Devices   send_message to the group of 50 peer devices
//   BM_RawGroupEncrypt      one sender-key encryption (what the group send
//                           needs of the engine once every device holds the key)
//   BM_LoopbackRoundTrip    send_message over the wire until the peer's
//                           delivery receipt is back at the client
//
// The pipeline rows are measured in process CPU time (the client's store
// thread included; the local service is idle while they run). The ratio of
// a pipeline row to its raw row is the share of a send's cost spent outside
// the engine.
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/store/store_bench_support.h"
#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/login_payload.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/frame_sink.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/send/stanza/prepared_send.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/localservice/group_info_answers.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_rules.h"
#include "testkit/localservice/stanza_match.h"
#include "testkit/localservice/stanza_script.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace {

namespace local = testkit::localservice;
namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::Task;

constexpr const char* kOwnDevice = "15551230001:3@u.zaravuzu.net";
constexpr const char* kOwnLid = "100000000001230:3@lid";
constexpr const char* kGroup = "120363000000000099@g.zaravuzu.net";
constexpr int kGroupAccounts = 10;  // 10 accounts of 5 devices: 50 devices

class NoTransport final : public ferrule::ferrobase::transport::TransportFactory {
 public:
  Task<std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>
  create_transport() override {
    co_return std::unexpected(ferrule::ferrobase::transport::TransportError{"no network in this benchmark"});
  }
};

/// The connection of the pipeline rows: <message> stanzas go nowhere (the
/// network is left out of a send's cost); everything else (the device-list
/// and LID queries a send may make) goes over the wire.
class MessageDroppingSink final : public ferrule::client::FrameSink {
 public:
  explicit MessageDroppingSink(std::shared_ptr<ferrule::client::FrameSink> wire) : wire_(std::move(wire)) {}
  Task<std::expected<void, ferrule::client::ClientError>> send_frame(ferrule::client::SharedBytes plaintext) override {
    const auto body = plaintext.span().subspan(1);
    const auto node = ferrule::ferrobase::binary::unmarshal_ref(body);
    if (node && node->tag.view() == "message") co_return std::expected<void, ferrule::client::ClientError>{};
    co_return co_await wire_->send_frame(std::move(plaintext));
  }

 private:
  std::shared_ptr<ferrule::client::FrameSink> wire_;
};

std::shared_ptr<const ferrule::ferroschema::Message> text_message(const std::string& text) {
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  message->set_conversation(text);
  return message;
}

/// The local service with its peers, and the client as the application
/// builds it, logged in over a real connection. Made once per process.
struct World {
  World() : side("orvo-send-bench-") {
    spdlog::set_level(spdlog::level::warn);
    auto started = local::LocalService::start(side.io.get_executor(), {.seed = std::string("bench-send")});
    if (!started) {
      error = started.error().message();
      return;
    }
    service = std::move(*started);
    service->rules().when(local::Match::tag("receipt"), local::Script());
    service->rules().when(local::Match::tag("ack"), local::Script());
    directory = std::make_shared<local::PeerDirectory>();
    directory->set_hand_out_one_time_pre_keys(false);
    alice = &directory->add(local::PeerAccount::create(local::KeySource::from_seed("bench-alice"), 15550001000,
                                                       {.devices = {0, 1, 2, 3, 4}, .one_time_pre_keys = 0}));
    std::vector<Jid> members;
    for (int i = 0; i < kGroupAccounts; ++i) {
      auto& member = directory->add(local::PeerAccount::create(
          local::KeySource::from_seed("bench-member-" + std::to_string(i)), 15550002000 + i,
          {.devices = {0, 1, 2, 3, 4}, .one_time_pre_keys = 0}));
      members.push_back(member.user());
    }
    members.push_back(Jid::parse(kOwnDevice)->to_bare());
    // The account's own phone, whose key signs the own key-index list.
    phone = &directory->add(local::PeerAccount::create(local::KeySource::from_seed("bench-phone"), 15551230001,
                                                       {.devices = {0}, .one_time_pre_keys = 0}));
    directory->add_group(group, members);
    mailroom = std::make_shared<local::PeerMailroom>(directory, service->journal());
    local::install_peer_rules(*service, mailroom);
    local::install_group_info_answers(*service, directory);

    runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(side.io.get_executor(), clock,
                                                                         blocking.get_executor());
    ferrule::client::ClientOptions options;
    options.clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock);
    auto built = drive(ferrule::bot::BotBuilder(side.store, std::make_shared<NoTransport>(),
                                                std::make_shared<ferrule::http_clients::http_client::testing::NoHttpClient>(),
                                                runtime)
                           .with_config(std::move(options))
                           .build());
    if (!built) {
      error = built.error().message();
      return;
    }
    client = built->client();
    bot.emplace(std::move(*built));
    const auto persistence = client->persistence();
    namespace device = ferrule::ferrobase::store::device;
    drive(persistence->modify_device(device::SetPn{*Jid::parse(kOwnDevice)}));
    drive(persistence->modify_device(device::SetLid{*Jid::parse(kOwnLid)}));
    auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
    identity->set_details("details");
    const auto& account_key = phone->account_key();
    identity->set_account_signature_key(std::string(account_key.begin(), account_key.end()));
    drive(persistence->modify_device(device::SetAccount{.account = identity}));
    adapter = std::make_unique<ferrule::client::signal_store::SignalStoreAdapter>(persistence, client->signal_cache());

    ferrule::ferroschema::LoginDevice login;
    login.phone_user = "15551230001";
    login.device = 3;
    const auto payload = ferrule::ferroschema::encode_login_payload(login);
    auto wired = drive(testkit::localservice::e2e::WireClient::connect_xx(
        service->chat_url(), service->tls_ca_pem(), ferrule::ferrobase::noise::generate_keypair(),
        ferrule::ferrobase::noise::Bytes(payload.begin(), payload.end()),
        ferrule::ferrobase::noise::TrustAnchor{service->noise_root_key(), service->noise_root_serial()}, &clock));
    if (!wired) {
      error = wired.error();
      return;
    }
    wire = std::move(*wired);
    client->begin_run();
    wire_sink = std::make_shared<ferrule::client::test::WireSink>(wire.get());
    client->attach_connection(wire_sink);
    client->set_connected(true);
    client->set_logged_in(true);
    client->offline_sync_done().store(true);
    client->offline_sync_done_event().notify_all();
    boost::asio::co_spawn(side.io, read_loop(this), ferrule::ferrobase::support::log_stray_exception{"bench reader"});

    // The first texts set up the sessions and the group's sender key; the
    // refreshed ones reach the companion devices once the primaries'
    // identities are known.
    if (!round_trip(alice->user(), "warm up") || !round_trip(group, "warm up the group") ||
        !round_trip(alice->user(), "warm up all devices", true) ||
        !round_trip(group, "warm up all group devices", true)) {
      if (error.empty()) error = "the warm-up sends were not delivered";
    }
  }

  static Task<void> read_loop(World* world) {
    while (true) {
      auto node = co_await world->wire->receive_node();
      if (!node) co_return;
      if (node->tag.view() == "receipt") {
        const auto id = node->attr_str("id");
        if (id && id->str() == world->awaited_receipt) world->receipt_seen.store(true);
        continue;
      }
      static_cast<void>(world->client->deliver_response(std::make_shared<const Node>(std::move(*node))));
    }
  }

  template <class T>
  T drive(Task<T> task) {
    std::optional<T> out;
    boost::asio::co_spawn(
        side.io, [](Task<T> inner, std::optional<T>* slot) -> Task<void> { slot->emplace(co_await std::move(inner)); }(
                     std::move(task), &out),
        ferrule::ferrobase::support::log_stray_exception{"send bench"});
    while (!out) {
      side.io.restart();
      side.io.run_for(std::chrono::milliseconds(1));
    }
    return std::move(*out);
  }
  void drive(Task<void> task) {
    drive([](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
  }

  /// Sends `text` to `chat` and waits for the first delivery receipt of it.
  bool round_trip(const Jid& chat, const std::string& text, bool refresh = false) {
    ferrule::send::SendOptions options;
    options.force_device_refresh = refresh;
    options.message_id = "3EB0BE" + std::to_string(++counter);
    awaited_receipt = *options.message_id;
    receipt_seen.store(false);
    auto sent = drive(client->send_message_with_options(chat, text_message(text), options));
    if (!sent) {
      error = sent.error().message();
      return false;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!receipt_seen.load()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      side.io.restart();
      side.io.run_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bench_store::StoreSide side;
  boost::asio::thread_pool blocking{1};
  ferrule::ferrobase::support::SteadyClock clock;
  std::unique_ptr<local::LocalService> service;
  std::shared_ptr<local::PeerDirectory> directory;
  std::shared_ptr<local::PeerMailroom> mailroom;
  local::PeerAccount* alice = nullptr;
  local::PeerAccount* phone = nullptr;
  Jid group = *Jid::parse(kGroup);
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime;
  std::optional<ferrule::bot::Bot> bot;
  std::shared_ptr<ferrule::client::Client> client;
  std::unique_ptr<ferrule::client::signal_store::SignalStoreAdapter> adapter;
  std::unique_ptr<testkit::localservice::e2e::WireClient> wire;
  std::shared_ptr<ferrule::client::test::WireSink> wire_sink;
  std::string awaited_receipt;
  std::atomic<bool> receipt_seen{false};
  int counter = 0;
  std::string error;
};

World& world() {
  static World instance;
  return instance;
}

void BM_LoopbackRoundTrip(benchmark::State& state) {
  auto& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  w.client->attach_connection(w.wire_sink);
  for (auto _ : state) {
    if (!w.round_trip(w.alice->user(), "are you there?")) {
      state.SkipWithError("no delivery receipt came back");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void send_loop(benchmark::State& state, const Jid& chat) {
  auto& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  w.client->attach_connection(std::make_shared<MessageDroppingSink>(w.wire_sink));
  const auto message = text_message("see you at the station at 9:15, platform 4");
  for (auto _ : state) {
    auto sent = w.drive(w.client->send_message(chat, message));
    if (!sent) {
      state.SkipWithError(sent.error().message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SendDirect5Devices(benchmark::State& state) { send_loop(state, world().alice->user()); }
void BM_SendGroup50Devices(benchmark::State& state) { send_loop(state, world().group); }

void BM_RawEncrypt5Devices(benchmark::State& state) {
  auto& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  ferrule::ferroschema::Message message;
  message.set_conversation("see you at the station at 9:15, platform 4");
  const auto encoded = message.SerializeAsString();
  protocol::Bytes plaintext(encoded.begin(), encoded.end());
  plaintext.insert(plaintext.end(), 4, 4);
  std::vector<ferrule::ferrobase::libsignal::core::ProtocolAddress> addresses;
  for (const auto device : {0, 1, 2, 3, 4}) addresses.push_back(protocol::with_jid(w.alice->device(device)->jid()));
  for (auto _ : state) {
    for (const auto& address : addresses) {
      auto sealed = w.drive(protocol::message_encrypt(plaintext, address, *w.adapter, *w.adapter));
      if (!sealed) {
        state.SkipWithError("the engine could not encrypt for a session");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawGroupEncrypt(benchmark::State& state) {
  ferrule::ferrobase::libsignal::core::ChaChaRandom random(std::array<std::uint8_t, 32>{7, 7, 7});
  protocol::SenderKeyRecord record;
  if (!protocol::create_sending_state(record, random)) {
    state.SkipWithError("no sending state");
    return;
  }
  ferrule::ferroschema::Message message;
  message.set_conversation("see you at the station at 9:15, platform 4");
  const auto encoded = message.SerializeAsString();
  protocol::Bytes plaintext(encoded.begin(), encoded.end());
  plaintext.insert(plaintext.end(), 4, 4);
  for (auto _ : state) {
    auto sealed = protocol::group_encrypt(record, plaintext, random);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetItemsProcessed(state.iterations());
}

// The round trip runs first, while the peers' sessions still match the
// client's; the pipeline and raw rows then advance the sessions freely.
BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_SendDirect5Devices)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_RawEncrypt5Devices)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_SendGroup50Devices)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_RawGroupEncrypt)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
