// run_handshake.cpp - the handshake of one connect attempt: the choice of
// pattern, the full, resumed and fallback exchanges, and what is remembered
// for the next attempt.
#include "ferrule/src/handshake/run_handshake.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/noise/src/handshake.h"
#include "ferrule/ferrobase/src/handshake/handshake_runner.h"
#include "ferrule/ferrobase/src/store/device/client_payload.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::handshake {
namespace {

namespace noise = ferrule::ferrobase::noise;
namespace framing = ferrule::ferrobase::noise::framing;
namespace device_store = ferrule::ferrobase::store::device;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::handshake::receive_frame;
using ferrule::ferrobase::handshake::send_client_hello;
using ferrule::ferrobase::support::Clock;
using ferrule::ferrobase::support::Task;

const auto& choice_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::handshake");
  return logger;
}

const auto& step_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrobase::handshake::runner");
  return logger;
}

/// The connection being set up, shared by the steps of one handshake.
struct Wire {
  std::shared_ptr<ferrule::ferrobase::transport::Transport> transport;
  ferrule::ferrobase::transport::EventReceiver events;
  framing::FrameDecoder decoder;
  std::shared_ptr<Clock> clock;
  /// The device's edge-routing bytes, sent in front of the first frame.
  std::optional<noise::Bytes> routing_info;
};

/// What a pattern's exchange yields.
struct Completed {
  noise::TransportKeys keys;
  HandshakePattern pattern = HandshakePattern::Xx;
  std::optional<noise::ServerCertInfo> cert;
};

/// One exchange's result, with whether a resumed attempt had moved on to
/// the fallback (its failures then leave the kept chain alone).
struct Exchange {
  std::expected<Completed, HandshakeError> result;
  bool fell_back = false;
};

HandshakeError core_error(noise::HandshakeError error) { return HandshakeError::core(std::move(error)); }

/// Whole seconds since 1970 on `clock`'s wall time, truncated.
std::int64_t unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

ServerCertChain verified_chain_of(const noise::ServerCertInfo& info) {
  ServerCertChain chain;
  chain.intermediate = {info.intermediate_key, info.intermediate_not_before, info.intermediate_not_after};
  chain.leaf = {info.leaf_key, info.leaf_not_before, info.leaf_not_after};
  chain.verified = true;
  return chain;
}

/// The kept chain when the resumed pattern may be used now, else none.
std::optional<ServerCertChain> resumable_chain(const device_store::Device& device, std::uint32_t resume_failures,
                                               std::int64_t now_seconds) {
  if (resume_failures != 0 || !device.pn || !device.server_cert_chain) return std::nullopt;
  if (!chain_allows_resume(*device.server_cert_chain, now_seconds)) return std::nullopt;
  return device.server_cert_chain;
}

/// `send` raced against the answer limit: a write that never completes
/// (a peer that stopped reading) fails the handshake like a missing answer.
Task<std::expected<void, HandshakeError>> within_limit(std::shared_ptr<Clock> clock,
                                                       Task<std::expected<void, HandshakeError>> send) {
  using namespace asio::experimental::awaitable_operators;
  const auto deadline = clock->now() + ferrule::ferrobase::handshake::kHandshakeFrameTimeout;
  auto raced = co_await (std::move(send) || clock->wait_until(deadline));
  if (raced.index() == 1) co_return std::unexpected(HandshakeError::timeout());
  co_return std::get<0>(std::move(raced));
}

/// Frames `message` (no intro) and writes it.
Task<std::expected<void, HandshakeError>> send_handshake_frame(
    std::shared_ptr<ferrule::ferrobase::transport::Transport> transport, noise::Bytes message) {
  auto frame = framing::encode_frame(message);
  if (!frame) {
    co_return std::unexpected(
        HandshakeError::transport_failed(ferrule::ferrobase::support::GeneralError::from(frame.error())));
  }
  SharedBytes bytes(std::move(*frame));
  const auto sent = co_await transport->send(std::move(bytes));
  if (!sent) {
    co_return std::unexpected(
        HandshakeError::transport_failed(ferrule::ferrobase::support::GeneralError::msg(sent.error().message)));
  }
  co_return std::expected<void, HandshakeError>{};
}

/// Sends the first frame and waits for the server's answer (20 s at most).
Task<std::expected<SharedBytes, HandshakeError>> exchange_hello(std::shared_ptr<Wire> wire, noise::Bytes hello) {
  auto routing = wire->routing_info;
  auto send = send_client_hello(wire->transport, std::move(hello), std::move(routing));
  ORVO_CO_TRY_VOID(co_await within_limit(wire->clock, std::move(send)));
  co_return co_await receive_frame(wire->clock, wire->events, wire->decoder);
}

Task<Exchange> full_handshake(std::shared_ptr<Wire> wire, noise::NoiseKeyPair static_pair,
                              noise::TrustAnchor anchor, device_store::Device device) {
  step_log()->debug("[socket] doFullHandshake: openChatSocket send hello");
  auto payload = device_store::encode_client_payload(device);
  auto xx = noise::XxHandshake::create(static_pair, std::move(payload), noise::kPrologue, anchor);
  auto hello = xx.client_hello();
  auto server_hello = co_await exchange_hello(wire, std::move(hello));
  if (!server_hello) co_return Exchange{std::unexpected(std::move(server_hello).error())};
  step_log()->debug("[socket] openChatSocket rcv hello");
  auto finish = xx.read_server_hello(*server_hello, *wire->clock);
  if (!finish) co_return Exchange{std::unexpected(core_error(std::move(finish).error()))};
  step_log()->debug("[socket] continueFullHandshakeCore client finish and deriving secrets");
  auto send = send_handshake_frame(wire->transport, std::move(*finish));
  auto sent = co_await within_limit(wire->clock, std::move(send));
  if (!sent) co_return Exchange{std::unexpected(std::move(sent).error())};
  auto result = std::move(xx).finish();
  if (!result) co_return Exchange{std::unexpected(core_error(std::move(result).error()))};
  step_log()->info("Handshake complete (XX), switching to encrypted communication");
  co_return Exchange{Completed{std::move(result->keys), HandshakePattern::Xx, result->cert}};
}

/// Continues a resumed attempt whose server answered with a new static key.
Task<Exchange> fallback_handshake(std::shared_ptr<Wire> wire, noise::FallbackSeed seed, noise::TrustAnchor anchor) {
  step_log()->debug(
      "[socket] resumeNoiseHandshake failed: serverStaticCiphertext not null: doFallbackHandshake continuing "
      "handshake with given server hello");
  auto fallback = noise::XxFallbackHandshake::create(std::move(seed), noise::kPrologue, anchor);
  auto finish = fallback.read_server_hello(*wire->clock);
  if (!finish) co_return Exchange{std::unexpected(core_error(std::move(finish).error())), true};
  step_log()->debug("[socket] continueFullHandshakeCore client finish and deriving secrets (XXfallback)");
  auto send = send_handshake_frame(wire->transport, std::move(*finish));
  auto sent = co_await within_limit(wire->clock, std::move(send));
  if (!sent) co_return Exchange{std::unexpected(std::move(sent).error()), true};
  auto result = std::move(fallback).finish();
  if (!result) co_return Exchange{std::unexpected(core_error(std::move(result).error())), true};
  step_log()->info("Handshake complete (XXfallback), switching to encrypted communication");
  co_return Exchange{Completed{std::move(result->keys), HandshakePattern::XxFallback, result->cert}, true};
}

Task<Exchange> resumed_handshake(std::shared_ptr<Wire> wire, noise::NoiseKeyPair static_pair,
                                 noise::Key32 server_key, noise::TrustAnchor anchor, device_store::Device device) {
  step_log()->debug("[socket] resumeNoiseHandshake started");
  auto payload = device_store::encode_client_payload(device);
  auto ik = noise::IkHandshake::create(static_pair, server_key, std::move(payload), noise::kPrologue);
  step_log()->debug("[socket] resumeNoiseHandshake send hello");
  auto hello = ik.client_hello();
  if (!hello) co_return Exchange{std::unexpected(core_error(std::move(hello).error()))};
  auto server_hello = co_await exchange_hello(wire, std::move(*hello));
  if (!server_hello) co_return Exchange{std::unexpected(std::move(server_hello).error())};
  step_log()->debug("[socket] resumeNoiseHandshake rcv hello");
  auto outcome = std::move(ik).read_server_hello(*server_hello);
  if (!outcome) co_return Exchange{std::unexpected(core_error(std::move(outcome).error()))};
  if (auto* fallback = std::get_if<noise::IkFallback>(&*outcome)) {
    auto seed = std::move(fallback->seed);
    co_return co_await fallback_handshake(wire, std::move(seed), anchor);
  }
  step_log()->debug("[socket] resumeNoiseHandshake deriving secrets");
  step_log()->info("Handshake complete (IK), switching to encrypted communication");
  auto& complete = std::get<noise::IkComplete>(*outcome);
  co_return Exchange{Completed{std::move(complete.keys), HandshakePattern::Ik, std::nullopt}};
}

}  // namespace

Task<std::expected<HandshakeOutcome, HandshakeError>> run_handshake(HandshakeInput input) {
  const auto device = input.persistence->device_snapshot();
  const bool is_paired = device->pn.has_value();
  const auto now_seconds = unix_seconds(*input.clock);
  const auto kept_chain = resumable_chain(*device, input.resume_failures->load(), now_seconds);

  auto wire = std::make_shared<Wire>();
  wire->transport = input.transport;
  wire->events = std::move(input.events);
  wire->clock = input.clock;
  wire->routing_info = device->edge_routing_info;
  const noise::NoiseKeyPair static_pair(device->noise_key.public_key, device->noise_key.private_key.bytes);

  Exchange exchange;
  if (kept_chain) {
    choice_log()->debug("Resuming the handshake (IK) with the kept server certificate chain");
    exchange = co_await resumed_handshake(wire, static_pair, kept_chain->leaf.key, input.trust_anchor, *device);
  } else {
    choice_log()->debug("Running the full handshake (XX)");
    exchange = co_await full_handshake(wire, static_pair, input.trust_anchor, *device);
  }

  if (!exchange.result) {
    auto error = std::move(exchange.result).error();
    if (kept_chain && !exchange.fell_back && is_crypto_fatal(error)) {
      choice_log()->warn(
          "[socket] resumeNoiseHandshake failed crypto-fatally; clearing cached server cert chain and forcing XX "
          "next connect: {}",
          error.message());
      input.resume_failures->fetch_add(1);
      device_store::DeviceCommand clear = device_store::ClearServerCertChain{};
      co_await input.persistence->modify_device(std::move(clear));
    }
    co_return std::unexpected(std::move(error));
  }

  auto& completed = *exchange.result;
  HandshakeOutcome outcome;
  outcome.pattern = completed.pattern;
  if (completed.cert) outcome.verified_chain = verified_chain_of(*completed.cert);
  if (outcome.verified_chain && is_paired) {
    device_store::DeviceCommand keep = device_store::SetServerCertChain{outcome.verified_chain};
    co_await input.persistence->modify_device(std::move(keep));
  }
  input.resume_failures->store(0);
  outcome.keys = std::move(completed.keys);
  outcome.events = std::move(wire->events);
  outcome.decoder = std::move(wire->decoder);
  co_return outcome;
}

}  // namespace ferrule::handshake
