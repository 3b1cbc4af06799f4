// client_message_loop.cpp - the receiving half of one live connection:
// transport events in, frames cut and decoded, each stanza processed on the
// loop or in a task of its own that holds a message-processing permit.
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/src/socket/noise_socket.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
namespace transport = ferrule::ferrobase::transport;
using ferrule::ferrobase::noise::framing::FrameDecoder;

namespace {

/// Processes one stanza in a task of its own while holding `permit`.
support::Task<void> process_holding(std::shared_ptr<Client> client, Node node, permits::Permit permit) {
  co_await client->process_node(std::move(node));
  permit.release();
}

/// A permit for a spawned stanza, or an empty one when `stop` is set first.
support::Task<permits::Permit> permit_or_stop(std::shared_ptr<Client> client, std::shared_ptr<CancelToken> stop) {
  if (auto quick = client->message_permits().snapshot().pool->try_acquire()) {
    // The generation check of acquire() matters only while a pool is being
    // replaced; a fresh permit of the current pool is taken as it is.
    co_return std::move(*quick);
  }
  using namespace asio::experimental::awaitable_operators;
  auto winner = co_await (stop->cancelled() || client->acquire_message_permit());
  if (winner.index() == 0) co_return permits::Permit{};
  co_return std::move(std::get<1>(winner));
}

/// Whether a disconnect reason counts as the server ending the stream
/// normally: the stream ended, or a close without a code or with 1000/1001.
bool is_normal_close(const CloseReason& reason) {
  if (std::holds_alternative<transport::StreamEnded>(reason)) return true;
  const auto* close = std::get_if<transport::ServerClose>(&reason);
  if (close == nullptr) return false;
  return !close->code || *close->code == 1000 || *close->code == 1001;
}

}  // namespace

support::Task<MessageLoopOutcome> Client::run_message_loop() {
  const auto self = shared_from_this();
  const auto log = support::logger_for("ferrule::client::node_io");
  log->debug("Starting message processing loop...");

  auto events = take_transport_events();
  if (!events) co_return MessageLoopError::start_failed("not connected");
  const auto socket = noise_socket();
  if (!socket) co_return MessageLoopError::start_failed("no noise socket");
  const auto stop = connection_stop_signal();
  if (!stop) co_return MessageLoopError::start_failed("not connected");

  // The handshake may have received the first bytes after its last frame;
  // they are the start of this loop's stream.
  auto decoder = take_frame_decoder();
  if (!decoder) decoder = std::make_shared<FrameDecoder>();
  bool leftover = decoder->buffered() != 0;
  auto& stats = connection_stats();
  const auto stopped = [&log]() -> MessageLoopOutcome {
    log->debug("Shutdown signaled in message loop. Exiting message loop.");
    return ExpectedDisconnect{};
  };

  for (;;) {
    // The stop signal goes first: once it is set no further event is taken.
    if (stop->is_cancelled()) co_return stopped();
    std::size_t chunk_bytes = 0;
    if (!leftover) {
      auto event = events->try_receive();
      if (!event) {
        using namespace asio::experimental::awaitable_operators;
        auto winner = co_await (stop->cancelled() || events->receive());
        if (winner.index() == 0 || stop->is_cancelled()) co_return stopped();
        event = std::move(std::get<1>(winner));
        if (!event) {
          log->warn("Transport event channel closed; reconnecting.");
          co_return MessageLoopError::event_channel_closed();
        }
      }

      if (std::holds_alternative<transport::Connected>(*event)) {
        log->debug("Transport connected event received");
        continue;
      }
      if (const auto* gone = std::get_if<transport::Disconnected>(&*event)) {
        if (expected_disconnect()) {
          log->debug("Transport disconnected as expected: {}", transport::debug_string(gone->reason));
          co_return ExpectedDisconnect{};
        }
        if (!is_normal_close(gone->reason)) {
          log->warn("Transport disconnected: {}; reconnecting.", to_string(gone->reason));
          co_return MessageLoopError::transport_disconnected(gone->reason);
        }
        log->info("Connection closed by server ({}); reconnecting.", to_string(gone->reason));
        co_return RecycledStream{gone->reason};
      }

      auto& chunk = std::get<transport::DataReceived>(*event).data;
      chunk_bytes = chunk.size();
      activity().note_inbound(clock_->now());
      decoder->push(std::move(chunk));
    }
    leftover = false;

    std::uint64_t frames = 0;
    const auto account = [&] {
      stats.bytes_received.fetch_add(chunk_bytes);
      stats.frames_received.fetch_add(frames);
      if (frames >= 2) activity().note_inbound(clock_->now());
    };
    while (auto frame = decoder->next_frame()) {
      auto node = decode_frame(*socket, std::move(*frame));
      if (!node) continue;
      if (handle_on_loop(*node)) {
        co_await process_node(std::move(*node));
      } else {
        // A task of its own holds a permit: at most the pool's size of them
        // run at once, and the loop reads on only when one is free.
        auto permit = co_await permit_or_stop(self, stop);
        if (!permit) {
          account();
          co_return stopped();
        }
        runtime_->spawn(process_holding(self, std::move(*node), std::move(permit)), "process node");
      }
      ++frames;
      if (expected_disconnect()) {
        log->debug("Expected disconnect signaled during frame processing. Exiting message loop.");
        account();
        co_return ExpectedDisconnect{};
      }
    }
    account();
  }
}

}  // namespace ferrule::client
