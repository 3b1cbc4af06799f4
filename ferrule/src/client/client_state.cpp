// client_state.cpp - the slots of the installed connection, the stream-error
// record and the reconnect counter of the client.
#include <algorithm>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/socket/noise_socket.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/connection_tasks.h"

namespace ferrule::client {

std::shared_ptr<Transport> Client::transport() const {
  const std::lock_guard lock(lock_);
  return transport_;
}

std::optional<EventReceiver> Client::take_transport_events() {
  const std::lock_guard lock(lock_);
  return std::exchange(transport_events_, std::nullopt);
}

std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> Client::noise_socket() const {
  const std::lock_guard lock(lock_);
  return noise_socket_;
}

std::shared_ptr<ferrule::ferrobase::noise::framing::FrameDecoder> Client::take_frame_decoder() {
  const std::lock_guard lock(lock_);
  return std::move(frame_decoder_);
}

void Client::install_connection(std::shared_ptr<Transport> transport, EventReceiver events,
                                std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> socket,
                                std::shared_ptr<ferrule::ferrobase::noise::framing::FrameDecoder> decoder) {
  auto sink = std::make_shared<NoiseSocketSink>(socket);
  auto closer = transport_closer(transport);
  // What the slots held is released after the lock.
  std::shared_ptr<Transport> old_transport;
  std::optional<EventReceiver> old_events;
  std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> old_socket;
  std::shared_ptr<FrameSink> old_sink;
  TransportCloser old_closer;
  std::shared_ptr<ferrule::ferrobase::noise::framing::FrameDecoder> old_decoder;
  {
    const std::lock_guard lock(lock_);
    old_decoder = std::exchange(frame_decoder_, std::move(decoder));
    old_transport = std::exchange(transport_, std::move(transport));
    old_events = std::exchange(transport_events_, std::move(events));
    old_socket = std::exchange(noise_socket_, std::move(socket));
    old_sink = std::exchange(sink_, std::move(sink));
    old_closer = std::exchange(closer_, std::move(closer));
  }
  activity().note_inbound(clock_->now());
}

std::shared_ptr<Transport> Client::take_connection() {
  if (!connection_driven_.exchange(true) && is_connected_.load()) {
    ferrule::ferrobase::support::logger_for("ferrule::client::lifecycle")
        ->warn(
            "Connection dropped without being read; nothing will be decoded from it. Drive it with "
            "`read_until_disconnected`, or use `Client::run`.");
  }
  std::shared_ptr<Transport> transport;
  std::optional<EventReceiver> events;
  std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> socket;
  std::shared_ptr<FrameSink> sink;
  TransportCloser closer;
  std::shared_ptr<ferrule::ferrobase::noise::framing::FrameDecoder> decoder;
  {
    const std::lock_guard lock(lock_);
    decoder = std::move(frame_decoder_);
    transport = std::move(transport_);
    events = std::exchange(transport_events_, std::nullopt);
    socket = std::move(noise_socket_);
    sink = std::move(sink_);
    closer = std::move(closer_);
  }
  return transport;
}

std::optional<StreamErrorRecord> Client::last_stream_error() const {
  const std::lock_guard lock(stream_error_lock_);
  return last_stream_error_;
}

void Client::set_last_stream_error(StreamErrorRecord record) {
  const std::lock_guard lock(stream_error_lock_);
  last_stream_error_ = record;
}

std::optional<StreamErrorRecord> Client::take_last_stream_error() {
  const std::lock_guard lock(stream_error_lock_);
  return std::exchange(last_stream_error_, std::nullopt);
}

void Client::clear_last_stream_error() {
  const std::lock_guard lock(stream_error_lock_);
  last_stream_error_.reset();
}

void Client::add_reconnect_attempts(std::uint32_t count) noexcept {
  auto current = reconnect_attempts_.load();
  for (;;) {
    const auto room = kMaxReconnectAttempts - std::min(current, kMaxReconnectAttempts);
    const auto next = current + std::min(count, room);
    if (reconnect_attempts_.compare_exchange_weak(current, next)) return;
  }
}

}  // namespace ferrule::client
