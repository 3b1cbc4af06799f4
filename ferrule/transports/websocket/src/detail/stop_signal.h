// stop_signal.h - the stop signal between a connection's transport and its
// frame loop.
//
// Heavy (Asio); include only from .cpp files of the transport.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_STOP_SIGNAL_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_STOP_SIGNAL_H

#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::transports::websocket::detail {

/// A one-slot wake-up.
using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

/// A latest-value broadcast of "stop" with one sender and one receiver.
struct StopState {
  explicit StopState(const asio::any_io_executor& executor);
  void wake();

  std::mutex mutex;
  std::uint64_t version = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  Wakeup wakeup;
};

/// The sending end: set() stops the receiver, and so does releasing it.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopState> state) noexcept;
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) = delete;
  ~StopSender();

  /// Changes the value when the receiver still listens.
  void set();

 private:
  std::shared_ptr<StopState> state_;
};

/// The receiving end, held by the frame loop.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopState> state) noexcept;
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&&) = delete;
  ~StopReceiver();

  /// True when the value changed or the sender has gone.
  [[nodiscard]] bool fired() const;

  /// Returns once fired (or when cancelled).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> wait();

 private:
  std::shared_ptr<StopState> state_;
};

}  // namespace ferrule::transports::websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_STOP_SIGNAL_H
