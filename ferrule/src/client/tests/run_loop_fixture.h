// run_loop_fixture.h - a client whose connections come from a scripted
// transport factory and a scripted handshake, on a manual clock: each
// connect attempt fails, stalls or succeeds as the test says, and a
// succeeded connection lives until the test ends it (test use).
#ifndef FERRULE_SRC_CLIENT_TESTS_RUN_LOOP_FIXTURE_H
#define FERRULE_SRC_CLIENT_TESTS_RUN_LOOP_FIXTURE_H

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handshake/run_handshake.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::test {

namespace transport = ferrule::ferrobase::transport;
namespace noise = ferrule::ferrobase::noise;
using ferrule::ferrobase::handshake::HandshakeError;
using ferrule::ferrobase::support::Task;

/// What the factory does with its next call.
enum class Open : std::uint8_t { Fail, Stall, Succeed };

/// A transport that accepts every write and counts the disconnect requests.
class CountingTransport final : public transport::Transport {
 public:
  Task<std::expected<void, transport::TransportError>> send(SharedBytes) override {
    co_return std::expected<void, transport::TransportError>{};
  }
  Task<void> disconnect() override {
    ++disconnects;
    co_return;
  }
  int disconnects = 0;
};

/// The factory: follows `script` (then repeats `otherwise`), keeps the
/// sending end of every opened connection's events for the test.
class ScriptedFactory final : public transport::TransportFactory {
 public:
  explicit ScriptedFactory(asio::any_io_executor executor) : never_(executor) {}

  Task<std::expected<transport::TransportConnection, transport::TransportError>> create_transport() override {
    ++calls;
    auto step = otherwise;
    if (!script.empty()) {
      step = script.front();
      script.pop_front();
    }
    if (step == Open::Fail) co_return std::unexpected(transport::TransportError{"connection refused"});
    if (step == Open::Stall) {
      co_await never_.wait();  // ends only when the attempt's time limit cancels it
      co_return std::unexpected(transport::TransportError{"stalled"});
    }
    auto [sender, receiver] = co_await transport::make_event_channel(transport::kEventCapacity);
    EXPECT_TRUE(sender.try_send(transport::Connected{}));
    senders.push_back(std::move(sender));
    auto opened = std::make_shared<CountingTransport>();
    transports.push_back(opened);
    co_return transport::TransportConnection{opened, std::move(receiver)};
  }

  /// Ends the `index`th connection as the server would: a Disconnected
  /// event with `reason`, then the end of the events.
  void end_connection(std::size_t index, transport::DisconnectReason reason) {
    EXPECT_TRUE(senders.at(index).try_send(transport::Disconnected{std::move(reason)}));
    senders.at(index).close();
  }

  std::deque<Open> script;
  Open otherwise = Open::Fail;
  int calls = 0;
  std::vector<transport::EventSender> senders;
  std::vector<std::shared_ptr<CountingTransport>> transports;

 private:
  ferrule::ferrobase::runtime::Event never_;
};

class RunLoopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    noise::Key32 key{};
    key.fill(0x42);
    auto cipher = noise::CryptoProvider::active().aes256_gcm_cipher(key);
    ASSERT_TRUE(cipher.has_value());
    cipher_ = std::move(*cipher);
    ferrule::ferrobase::libsignal::core::OsRandom random;
    auto device = ferrule::ferrobase::store::device::Device::create(random, clock_);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        nullptr, std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({.runtime = runtime_,
                              .id_prefix_bytes = std::array<std::uint8_t, 2>{1, 2},
                              .persistence = persistence_,
                              .transport_factory = factory_,
                              .version_override = std::array<std::uint32_t, 3>{2, 3000, 1},
                              .handshake_runner = [this](ferrule::handshake::HandshakeInput input) {
                                return handshake(this, std::move(input));
                              }});
  }

  void TearDown() override {
    client_->shutdown();
    settle();
    advance(std::chrono::seconds(30));
    for (auto& sender : factory_->senders) sender.close();
    settle();
    pool_.join();
  }

  /// The scripted handshake: fails with `handshake_failure` when set,
  /// otherwise hands back the transport's events and a fixed key pair.
  static Task<std::expected<ferrule::handshake::HandshakeOutcome, HandshakeError>> handshake(
      RunLoopFixture* self, ferrule::handshake::HandshakeInput input) {
    ++self->handshakes_;
    if (self->on_handshake_) self->on_handshake_();
    if (self->handshake_failure_) co_return std::unexpected(*self->handshake_failure_);
    ferrule::handshake::HandshakeOutcome outcome;
    outcome.keys = noise::TransportKeys{self->cipher_, self->cipher_};
    outcome.events = std::move(input.events);
    co_return outcome;
  }

  template <class T>
  std::shared_ptr<std::optional<T>> start(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, keep(std::move(task), out), ferrule::ferrobase::support::log_stray_exception{"run test"});
    return out;
  }

  void settle() {
    for (int round = 0; round < 200; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }

  void advance(ferrule::ferrobase::support::Clock::Duration duration) {
    clock_.advance(duration, [this] { settle(); });
    settle();
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ScriptedFactory> factory_ = std::make_shared<ScriptedFactory>(io_.get_executor());
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<const noise::Aes256GcmCipher> cipher_;
  std::optional<HandshakeError> handshake_failure_;
  std::function<void()> on_handshake_;
  int handshakes_ = 0;
  std::shared_ptr<Client> client_;

 private:
  template <class T>
  static Task<void> keep(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_RUN_LOOP_FIXTURE_H
