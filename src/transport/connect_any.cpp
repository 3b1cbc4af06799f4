#include "src/transport/connect_any.h"

#include <list>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/transports/websocket/src/dial.h"
#include "ferrule/ferrobase/support/logger.h"

namespace orvo::transport {
namespace {

using boost::system::error_code;
using ferrule::ferrobase::support::logger_for;

constexpr std::string_view kLogTarget = "orvo::transport";
using AttemptResult = std::expected<TcpSocket, std::error_code>;

struct Outcome {
  TcpEndpoint address;
  AttemptResult result;
};

/// The attempts of one run. Attempt tasks keep it alive, so the cancellation
/// signals outlive the operations bound to them.
///
/// Every wake-up of the run arrives on the one `results` channel: an attempt's
/// outcome, or a null outcome when the stagger timer fires. Waiting on the
/// channel alone means that an outcome, once taken from the channel, is
/// always handled: were the timer raced against the channel instead, an
/// outcome taken in the same pass of the event loop as the timer's expiry
/// would be dropped with the losing branch.
struct AttemptSet {
  AttemptSet(const asio::any_io_executor& executor, std::size_t capacity) : results(executor, capacity) {}
  asio::experimental::concurrent_channel<void(error_code, std::shared_ptr<Outcome>)> results;
  std::list<asio::cancellation_signal> signals;
};

/// Cancels every attempt of a run when the run ends, however it ends.
struct CancelAttempts {
  std::shared_ptr<AttemptSet> set;
  ~CancelAttempts() {
    for (auto& signal : set->signals) signal.emit(asio::cancellation_type::terminal);
    set->results.close();
  }
};

struct AttemptDone {
  std::shared_ptr<AttemptSet> set;
  void operator()(std::exception_ptr error) const { ferrule::ferrobase::support::on_stray_exception("connect-attempt", error); }
};

ferrule::ferrobase::support::Task<void> run_attempt(std::shared_ptr<AttemptSet> set, Connector connector, TcpEndpoint address) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<AttemptResult> result;
  try {
    result = co_await connector(address);
  } catch (const boost::system::system_error& e) {
    // A cancelled connector may report its cancellation as an exception.
    result = std::unexpected(std::error_code(e.code()));
  }
  auto outcome = std::make_shared<Outcome>(Outcome{address, std::move(*result)});
  // When the run has ended the channel is closed and the stream is dropped.
  (void)set->results.try_send(error_code{}, std::move(outcome));
}

}  // namespace

std::string address_text(const TcpEndpoint& address) {
  if (address.address().is_v6()) return fmt::format("[{}]:{}", address.address().to_string(), address.port());
  return fmt::format("{}:{}", address.address().to_string(), address.port());
}

Resolver system_resolver() {
  return [](std::string host, std::uint16_t port) { return ferrule::transports::websocket::resolve_host(std::move(host), port); };
}

Connector tcp_connector() {
  return [](TcpEndpoint address) -> ferrule::ferrobase::support::Task<std::expected<TcpSocket, std::error_code>> {
    co_await asio::this_coro::throw_if_cancelled(false);
    TcpSocket socket(co_await asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(std::error_code(ec));
    co_return std::move(socket);
  };
}

IoError no_answer_error(std::span<const std::string> failures, std::error_code code) {
  if (failures.empty()) return IoError{code, "the host resolved to no address"};
  return IoError{code, fmt::format("no address answered: {}", fmt::join(failures, "; "))};
}

ferrule::ferrobase::support::Task<std::expected<Connection, IoError>> connect_any(std::vector<TcpEndpoint> addresses,
                                                                    Connector connector,
                                                                    std::chrono::milliseconds attempt_delay) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto executor = co_await asio::this_coro::executor;
  // Room for every outcome and a stagger tick, so that nothing waits to report.
  auto set = std::make_shared<AttemptSet>(executor, addresses.size() + 2);
  const CancelAttempts cancel_on_exit{set};
  asio::steady_timer stagger(executor);

  std::size_t next = 0;
  std::size_t in_flight = 0;
  bool exhausted = false;
  auto next_start = std::chrono::steady_clock::now();
  std::vector<std::string> failures;
  std::error_code last_kind = std::make_error_code(std::errc::io_error);

  for (;;) {
    while (!exhausted && std::chrono::steady_clock::now() >= next_start) {
      if (next >= addresses.size()) {
        exhausted = true;
        break;
      }
      const auto address = addresses[next++];
      ++in_flight;
      next_start = std::chrono::steady_clock::now() + attempt_delay;
      auto& signal = set->signals.emplace_back();
      asio::co_spawn(executor, run_attempt(set, connector, address),
                     asio::bind_cancellation_slot(signal.slot(), AttemptDone{set}));
    }
    if (in_flight == 0) {
      if (exhausted) co_return std::unexpected(no_answer_error(failures, last_kind));
      next_start = std::chrono::steady_clock::now();
      continue;
    }
    if (!exhausted) {
      // Re-arming cancels the previous wait. A tick that was already on its
      // way only makes the loop look at the clock once more.
      stagger.expires_at(next_start);
      stagger.async_wait([set](error_code ec) {
        if (!ec) (void)set->results.try_send(error_code{}, nullptr);
      });
    }
    auto [ec, outcome] = co_await set->results.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(IoError::from(std::error_code(ec)));
    if (!outcome) continue;  // the stagger tick: time for the next attempt

    const auto text = address_text(outcome->address);
    if (outcome->result) {
      logger_for(kLogTarget)->debug("connected to {}", text);
      co_return Connection{std::move(*outcome->result), outcome->address};
    }
    const auto error = outcome->result.error();
    logger_for(kLogTarget)->info("could not connect to {}: {}", text, error.message());
    last_kind = error;
    failures.push_back(fmt::format("{}: {}", text, error.message()));
    --in_flight;
    next_start = std::chrono::steady_clock::now();
  }
}

}  // namespace orvo::transport
