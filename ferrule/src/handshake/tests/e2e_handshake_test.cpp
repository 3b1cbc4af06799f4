// End-to-end: the handshake runner against the local test service over a
// real WebSocket connection, with the service's and the client's time on
// one manual clock. Full handshake first, the resumed one on the next
// connect while the kept chain's windows hold, the fallback after the
// service changed its key, and the service's handshake faults.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/handshake/handshake_runner.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/handshake/run_handshake.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"

namespace ferrule::handshake::e2e {
namespace {

using namespace std::chrono_literals;
namespace noise = ferrule::ferrobase::noise;
namespace device_store = ferrule::ferrobase::store::device;
namespace websocket = ferrule::transports::websocket;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::support::Task;
using ferrule::store::persistence_manager::PersistenceManager;
using testkit::localservice::CertFault;
using testkit::localservice::EntryKind;
using testkit::localservice::HandshakeFault;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

using HandshakeResult = std::expected<HandshakeOutcome, HandshakeError>;

Task<void> keep_result(Task<HandshakeResult> task, std::shared_ptr<std::optional<HandshakeResult>> out) {
  out->emplace(co_await std::move(task));
}

/// Passes everything to the connection's transport and counts the writes
/// that have completed.
class CountingTransport final : public ferrule::ferrobase::transport::Transport {
 public:
  explicit CountingTransport(std::shared_ptr<ferrule::ferrobase::transport::Transport> inner)
      : inner_(std::move(inner)) {}
  Task<std::expected<void, ferrule::ferrobase::transport::TransportError>> send(SharedBytes data) override {
    auto sent = co_await inner_->send(std::move(data));
    ++completed_sends;
    co_return sent;
  }
  Task<void> disconnect() override { co_await inner_->disconnect(); }
  int completed_sends = 0;

 private:
  std::shared_ptr<ferrule::ferrobase::transport::Transport> inner_;
};

class E2eHandshakeTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-handshake"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    websocket::WebSocketTransportConfig config;
    config.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
    config.url = service_->chat_url();
    factory_ = std::make_shared<websocket::WebSocketTransportFactory>(std::move(config));
    use_device(/*paired=*/true);
  }

  void TearDown() override {
    for (auto& transport : transports_) run(transport->disconnect());
    transports_.clear();
    ServiceFixture::TearDown();
  }

  void use_device(bool paired) {
    ferrule::ferrobase::libsignal::core::OsRandom random;
    auto device = device_store::Device::create(random, clock_);
    if (paired) device.pn = Jid::parse("15551230001:3@u.zaravuzu.net").value();
    persistence_ = std::make_shared<PersistenceManager>(nullptr, std::move(device), const_clock());
  }

  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::support::Clock> shared_clock() {
    return {std::shared_ptr<void>(), &clock_};
  }
  [[nodiscard]] std::shared_ptr<const ferrule::ferrobase::support::Clock> const_clock() {
    return {std::shared_ptr<void>(), &clock_};
  }

  /// Opens a transport and builds the handshake's input over it.
  HandshakeInput open_input() {
    auto connection = run(factory_->create_transport());
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return {};
    transports_.push_back(connection->transport);
    return HandshakeInput{connection->transport, std::move(connection->events), persistence_, failures_,
                          shared_clock(), anchor()};
  }

  /// One connect attempt's handshake, run to its end.
  HandshakeResult handshake() {
    auto input = open_input();
    if (!input.transport) return std::unexpected(HandshakeError::event_stream_closed());
    return run(run_handshake(std::move(input)));
  }

  /// The pattern the service saw in its next completed handshake.
  std::string service_pattern() {
    auto entry = run(service_->journal().wait_for_kind(EntryKind::HandshakeDone, journal_from_));
    EXPECT_TRUE(entry) << entry.error().message();
    if (!entry) return {};
    journal_from_ = entry->index + 1;
    return entry->detail.substr(0, entry->detail.find(' '));
  }

  /// Proves both keys: opens the service's first frame (the login
  /// script's <success>) and sends a stanza the service must open.
  void expect_keys_work(HandshakeOutcome& outcome) {
    auto frame = run(ferrule::ferrobase::handshake::receive_frame(shared_clock(), outcome.events, outcome.decoder));
    ASSERT_TRUE(frame) << frame.error().message();
    auto opened = noise::open_with_counter(*outcome.keys.receive, 0, *frame);
    ASSERT_TRUE(opened) << opened.error().message();
    const SharedBytes plaintext(std::move(*opened));
    auto unpacked = ferrule::ferrobase::binary::unpack_frame(plaintext);
    ASSERT_TRUE(unpacked);
    auto node = ferrule::ferrobase::binary::unmarshal_ref(unpacked->span());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->to_owned().tag, "success");

    const Node presence = NodeBuilder("presence").attr("type", "available").build();
    auto marshalled = ferrule::ferrobase::binary::encoder::marshal(presence);
    ASSERT_TRUE(marshalled);
    auto sealed = noise::seal_with_counter(*outcome.keys.send, 0, *marshalled);
    ASSERT_TRUE(sealed);
    auto framed = noise::framing::encode_frame(*sealed);
    ASSERT_TRUE(framed);
    const auto sent = run(transports_.back()->send(SharedBytes(std::move(*framed))));
    ASSERT_TRUE(sent) << sent.error().message;
    const auto received = run(service_->journal().wait_for(Match::tag("presence"), journal_from_));
    ASSERT_TRUE(received) << received.error().message();
  }

  [[nodiscard]] std::optional<ServerCertChain> kept_chain() const {
    return persistence_->device_snapshot()->server_cert_chain;
  }

  /// Moves both clocks forward to `unix_seconds` of wall time.
  void advance_to(std::uint64_t unix_seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch());
    ASSERT_GE(static_cast<std::int64_t>(unix_seconds), now.count());
    clock_.advance(std::chrono::seconds(static_cast<std::int64_t>(unix_seconds) - now.count()));
  }

  std::shared_ptr<websocket::WebSocketTransportFactory> factory_;
  std::shared_ptr<PersistenceManager> persistence_;
  std::shared_ptr<ResumeFailures> failures_ = std::make_shared<ResumeFailures>(0);
  std::vector<std::shared_ptr<ferrule::ferrobase::transport::Transport>> transports_;
  std::size_t journal_from_ = 0;
};

TEST_F(E2eHandshakeTest, FullHandshakeFirstThenResumedWithTheKeptChain) {
  auto first = handshake();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->pattern, HandshakePattern::Xx);
  EXPECT_EQ(service_pattern(), "XX");
  expect_keys_work(*first);
  const auto chain = kept_chain();
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->verified);
  EXPECT_EQ(chain->leaf.key, service_->static_public_key());
  EXPECT_EQ(first->verified_chain, chain);

  auto second = handshake();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->pattern, HandshakePattern::Ik);
  EXPECT_EQ(service_pattern(), "IK");
  EXPECT_FALSE(second->verified_chain);
  EXPECT_EQ(kept_chain(), chain);
  EXPECT_EQ(failures_->load(), 0u);
  expect_keys_work(*second);
}

TEST_F(E2eHandshakeTest, UnpairedDeviceRegistersWithTheFullHandshakeAndKeepsNoChain) {
  use_device(/*paired=*/false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto done = handshake();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->pattern, HandshakePattern::Xx);
    EXPECT_TRUE(done->verified_chain);
    EXPECT_EQ(service_pattern(), "XX");
    EXPECT_FALSE(kept_chain());
  }
}

TEST_F(E2eHandshakeTest, ResumesUpToTheLastSecondOfTheWindowAndRunsTheFullHandshakeFromItsEnd) {
  ASSERT_TRUE(handshake());
  EXPECT_EQ(service_pattern(), "XX");
  const auto chain = kept_chain();
  ASSERT_TRUE(chain);
  const auto window_end = std::min(chain->leaf.not_after, chain->intermediate.not_after);

  advance_to(window_end - 1);
  auto inside = handshake();
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ(inside->pattern, HandshakePattern::Ik);
  EXPECT_EQ(service_pattern(), "IK");

  advance_to(window_end);
  auto at_end = handshake();
  ASSERT_TRUE(at_end) << at_end.error().message();
  EXPECT_EQ(at_end->pattern, HandshakePattern::Xx);
  EXPECT_EQ(service_pattern(), "XX");
  // The service's fresh chain replaced the one that ran out.
  const auto renewed = kept_chain();
  ASSERT_TRUE(renewed);
  EXPECT_GT(renewed->leaf.not_after, window_end);
}

TEST_F(E2eHandshakeTest, FallsBackWhenTheServiceKeyChangedAndKeepsTheNewChain) {
  ASSERT_TRUE(handshake());
  EXPECT_EQ(service_pattern(), "XX");
  const auto old_key = service_->static_public_key();
  service_->rotate_static_key();
  ASSERT_NE(service_->static_public_key(), old_key);

  auto fallback = handshake();
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ(fallback->pattern, HandshakePattern::XxFallback);
  EXPECT_EQ(service_pattern(), "XXfallback");
  expect_keys_work(*fallback);
  const auto chain = kept_chain();
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->leaf.key, service_->static_public_key());
  EXPECT_EQ(failures_->load(), 0u);

  auto resumed = handshake();
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(resumed->pattern, HandshakePattern::Ik);
  EXPECT_EQ(service_pattern(), "IK");
}

TEST_F(E2eHandshakeTest, GarbageAnswerToAResumedHelloClearsTheChainAndForcesTheFullHandshake) {
  ASSERT_TRUE(handshake());
  EXPECT_EQ(service_pattern(), "XX");
  const auto chain = kept_chain();
  ASSERT_TRUE(chain);

  service_->set_handshake_fault(HandshakeFault::GarbageServerHello);
  auto refused = handshake();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HandshakeError::Kind::Core) << refused.error().message();
  EXPECT_TRUE(is_crypto_fatal(refused.error()));
  EXPECT_EQ(failures_->load(), 1u);
  EXPECT_FALSE(kept_chain());

  // Even with the chain put back, the next attempt runs the full pattern
  // until one succeeds.
  service_->set_handshake_fault(HandshakeFault::None);
  device_store::DeviceCommand restore = device_store::SetServerCertChain{chain};
  run(persistence_->modify_device(std::move(restore)));
  auto full = handshake();
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->pattern, HandshakePattern::Xx);
  EXPECT_EQ(service_pattern(), "XX");
  EXPECT_EQ(failures_->load(), 0u);
  EXPECT_TRUE(kept_chain());
}

TEST_F(E2eHandshakeTest, GarbageAnswerToAFullHelloFailsWithoutTouchingTheRecord) {
  service_->set_handshake_fault(HandshakeFault::GarbageServerHello);
  auto refused = handshake();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HandshakeError::Kind::Core) << refused.error().message();
  EXPECT_EQ(failures_->load(), 0u);
  EXPECT_FALSE(kept_chain());
}

TEST_F(E2eHandshakeTest, CloseAfterTheHelloEndsTheHandshakeAsADisconnect) {
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed" : "full");
    if (resumed) {
      service_->set_handshake_fault(HandshakeFault::None);
      ASSERT_TRUE(handshake());
      ASSERT_TRUE(kept_chain());
    }
    const auto before = kept_chain();
    service_->set_handshake_fault(HandshakeFault::CloseAfterClientHello);
    auto closed = handshake();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), HandshakeError::Kind::Disconnected) << closed.error().message();
    EXPECT_EQ(kept_chain(), before);
    EXPECT_EQ(failures_->load(), 0u);
  }
}

TEST_F(E2eHandshakeTest, CloseAfterTheServerHelloEndsTheConnectionAtTheLatestWithItsFirstRead) {
  // Whether the client finish is still written before the close is seen
  // depends on the network; either the handshake fails as a transport
  // problem, or it completes and the connection's first read sees its end.
  service_->set_handshake_fault(HandshakeFault::CloseAfterServerHello);
  auto result = handshake();
  if (!result) {
    const auto kind = result.error().kind();
    EXPECT_TRUE(kind == HandshakeError::Kind::TransportFailed || kind == HandshakeError::Kind::Disconnected)
        << result.error().message();
    EXPECT_EQ(failures_->load(), 0u);
    return;
  }
  auto next = run(ferrule::ferrobase::handshake::receive_frame(shared_clock(), result->events, result->decoder));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind(), HandshakeError::Kind::Disconnected) << next.error().message();
}

TEST_F(E2eHandshakeTest, SilenceTimesOutAfterTwentySecondsOfVirtualTime) {
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed" : "full");
    if (resumed) {
      service_->set_handshake_fault(HandshakeFault::None);
      ASSERT_TRUE(handshake());
      ASSERT_TRUE(kept_chain());
    }
    const auto before = kept_chain();
    service_->set_handshake_fault(HandshakeFault::Silence);
    auto input = open_input();
    ASSERT_TRUE(input.transport);
    auto counting = std::make_shared<CountingTransport>(input.transport);
    input.transport = counting;
    const auto waits_before = clock_.pending_waits();
    auto result = std::make_shared<std::optional<HandshakeResult>>();
    asio::co_spawn(io_, keep_result(run_handshake(std::move(input)), result),
                   ferrule::ferrobase::support::log_stray_exception{"handshake under test"});
    // Run until the hello is written and the handshake waits for the answer
    // on the clock.
    const auto waiting = [&] { return counting->completed_sends == 1 && clock_.pending_waits() > waits_before; };
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!waiting() && !*result && std::chrono::steady_clock::now() < give_up) {
      io_.restart();
      io_.run_one_for(100ms);
    }
    // Let the write's own time limit wind down; the answer's wait remains.
    io_.restart();
    io_.poll();
    ASSERT_FALSE(*result) << "the handshake ended before its time limit";
    ASSERT_EQ(clock_.pending_waits(), waits_before + 1);

    clock_.advance(20s - 1ms, [this] { io_.restart(); io_.poll(); });
    io_.restart();
    io_.poll();
    EXPECT_FALSE(*result) << "timed out before 20 seconds";

    clock_.advance(1ms, [this] { io_.restart(); io_.poll(); });
    io_.restart();
    io_.poll();
    ASSERT_TRUE(*result);
    ASSERT_FALSE(**result);
    EXPECT_EQ((**result).error().kind(), HandshakeError::Kind::Timeout);
    EXPECT_EQ((**result).error().message(), "Timed out waiting for handshake response");
    EXPECT_EQ(kept_chain(), before);
    EXPECT_EQ(failures_->load(), 0u);
  }
}

TEST_F(E2eHandshakeTest, AChainThatFailsItsCheckIsNeverKept) {
  for (const auto fault : testkit::localservice::all_cert_faults()) {
    if (fault == CertFault::None) continue;
    SCOPED_TRACE(std::string(testkit::localservice::to_string(fault)));
    service_->set_cert_fault(fault);
    auto refused = handshake();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), HandshakeError::Kind::Core) << refused.error().message();
    EXPECT_FALSE(kept_chain());
    EXPECT_EQ(failures_->load(), 0u);
  }
}

TEST_F(E2eHandshakeTest, AChainSignedByAnotherRootIsRefused) {
  // The trust anchor is the caller's setting: a client that trusts another
  // root refuses the service's chain.
  auto input = open_input();
  ASSERT_TRUE(input.transport);
  input.trust_anchor.root_key[0] ^= 0x01;
  auto refused = run(run_handshake(std::move(input)));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().core_error(), nullptr);
  EXPECT_EQ(refused.error().core_error()->kind(), noise::HandshakeError::Kind::CertVerification);
  EXPECT_FALSE(kept_chain());
}

}  // namespace
}  // namespace ferrule::handshake::e2e
