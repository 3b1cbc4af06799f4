// handshake_runner.cpp - the first frame out and the next frame in.
#include "ferrule/ferrobase/src/handshake/handshake_runner.h"

#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::handshake {
namespace {

namespace framing = noise::framing;
using binary::ByteView;
using support::GeneralError;
using support::Task;

constexpr std::string_view kLogTarget = "ferrobase::handshake::runner";

const auto& log() {
  static const auto logger = support::logger_for(kLogTarget);
  return logger;
}

/// What one transport event means for the wait.
enum class Step : unsigned char { KeepWaiting, FrameReady, Disconnected };

Step take_event(transport::TransportEvent event, framing::FrameDecoder& decoder) {
  if (auto* data = std::get_if<transport::DataReceived>(&event)) {
    decoder.push(std::move(data->data));
    return Step::FrameReady;
  }
  if (const auto* gone = std::get_if<transport::Disconnected>(&event)) {
    log()->debug("Transport disconnected during handshake: {}", transport::to_string(gone->reason));
    return Step::Disconnected;
  }
  return Step::KeepWaiting;  // Connected
}

/// The next event: a queued one at once, else the first of an event and
/// the deadline. None when the deadline came first (`timed_out` set) or
/// the events ended.
Task<std::optional<transport::TransportEvent>> next_event(std::shared_ptr<support::Clock> clock,
                                                         transport::EventReceiver* events,
                                                         support::Clock::TimePoint deadline, bool* timed_out) {
  using namespace asio::experimental::awaitable_operators;
  if (auto queued = events->try_receive()) co_return queued;
  if (events->is_closed()) co_return std::nullopt;
  auto first = co_await (events->receive() || clock->wait_until(deadline));
  if (first.index() == 1) {
    *timed_out = true;
    co_return std::nullopt;
  }
  co_return std::get<0>(std::move(first));
}

}  // namespace

Task<std::expected<void, HandshakeError>> send_client_hello(std::shared_ptr<transport::Transport> transport,
                                                            Bytes hello, std::optional<Bytes> routing_info) {
  std::optional<ByteView> routing;
  if (routing_info) routing = ByteView(*routing_info);
  const auto intro = framing::build_intro(routing);
  if (intro.has_routing_info) {
    log()->debug("Sending edge routing pre-intro for optimized reconnection");
  } else if (routing_info) {
    log()->warn("Edge routing info provided but not used (possibly too large)");
  }
  auto frame = framing::encode_frame(hello, ByteView(intro.bytes));
  if (!frame) co_return std::unexpected(HandshakeError::transport_failed(GeneralError::from(frame.error())));
  const auto sent = co_await transport->send(SharedBytes(std::move(*frame)));
  if (!sent) co_return std::unexpected(HandshakeError::transport_failed(GeneralError::msg(sent.error().message)));
  co_return std::expected<void, HandshakeError>{};
}

Task<std::expected<SharedBytes, HandshakeError>> receive_frame(std::shared_ptr<support::Clock> clock,
                                                               transport::EventReceiver& events,
                                                               framing::FrameDecoder& decoder) {
  // A second frame that came in the same chunk as the last one is already
  // here; waiting for more data first could stall until the time limit.
  if (auto frame = decoder.next_frame()) co_return std::move(*frame);
  const auto deadline = clock->now() + kHandshakeFrameTimeout;
  for (;;) {
    bool timed_out = false;
    auto event = co_await next_event(clock, &events, deadline, &timed_out);
    if (timed_out) co_return std::unexpected(HandshakeError::timeout());
    if (!event) co_return std::unexpected(HandshakeError::event_stream_closed());
    const auto step = take_event(std::move(*event), decoder);
    if (step == Step::Disconnected) co_return std::unexpected(HandshakeError::disconnected());
    if (step != Step::FrameReady) continue;
    if (auto frame = decoder.next_frame()) co_return std::move(*frame);
    if (decoder.buffered() > kMaxHandshakeFrameLength + framing::kFramePrefixLength) {
      co_return std::unexpected(HandshakeError::core(noise::HandshakeError::unexpected_data_length(
          kMaxHandshakeFrameLength, decoder.buffered() - framing::kFramePrefixLength, "handshake frame")));
    }
  }
}

}  // namespace ferrule::ferrobase::handshake
