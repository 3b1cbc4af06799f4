// qr_rotation.cpp - the QR code rotation and its control signals.
#include "ferrule/src/pair/qr_rotation.h"

#include <optional>
#include <tuple>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::pair {

namespace support = ferrule::ferrobase::support;
using ferrule::client::Client;
using Clock = support::Clock;

/// Re-publish requests waiting at most; more are refused.
constexpr std::size_t kRepublishCapacity = 4;

struct QrRotationControl::State {
  explicit State(const asio::any_io_executor& executor)
      : stopped(executor), republish(executor, kRepublishCapacity) {}
  ferrule::ferrobase::runtime::Event stopped;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> republish;
  std::atomic<bool> republish_closed{false};
};

std::shared_ptr<QrRotationControl> QrRotationControl::create(asio::any_io_executor executor) {
  return std::shared_ptr<QrRotationControl>(new QrRotationControl(std::make_shared<State>(executor)));
}

QrRotationControl::QrRotationControl(std::shared_ptr<State> state) : state_(std::move(state)) {}

QrRotationControl::~QrRotationControl() {
  state_->republish.close();
}

void QrRotationControl::stop() {
  state_->stopped.fire();
}

bool QrRotationControl::republish() {
  return state_->republish.try_send(boost::system::error_code{});
}

void QrRotationControl::close_republish() {
  state_->republish.close();
}

Task<QrRotationControl::Signal> QrRotationControl::next_signal() {
  const auto state = state_;
  if (state->stopped.is_fired()) co_return Signal::Stop;
  if (state->republish_closed.load()) {
    std::ignore = co_await state->stopped.wait();
    co_return Signal::Stop;
  }
  using namespace asio::experimental::awaitable_operators;
  const auto woke =
      co_await (state->stopped.wait() || state->republish.async_receive(asio::as_tuple(asio::use_awaitable)));
  if (woke.index() == 0 || state->stopped.is_fired()) co_return Signal::Stop;
  const auto [error] = std::get<1>(woke);
  if (error) {
    // Closed: from now on only the stop signal is waited for, so a closed
    // channel never makes the rotation publish in a loop.
    state->republish_closed.store(true);
    co_return Signal::RepublishClosed;
  }
  co_return Signal::Republish;
}

namespace {

std::shared_ptr<spdlog::logger> log() {
  return support::logger_for("ferrule::pair");
}

void publish(const Client& client, ferrule::events::ClientEvent event) {
  if (const auto& bus = client.events()) bus->dispatch(std::move(event));
}

/// The code's remaining lifetime in milliseconds; none once it has run out.
std::optional<std::uint64_t> remaining_ms(Clock::TimePoint started, Clock::Duration lifetime,
                                          Clock::TimePoint now) {
  const auto elapsed = now < started ? Clock::Duration::zero() : now - started;
  if (elapsed > lifetime) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(lifetime - elapsed).count());
}

enum class CodeEnd : std::uint8_t { Expired, Stopped };

/// Shows one code until its lifetime ends or the rotation is stopped.
Task<CodeEnd> show_code(const std::string& reference, const std::shared_ptr<Client>& client,
                        const std::shared_ptr<QrRotationControl>& control, const QrRotationSources& sources,
                        Clock::Duration lifetime) {
  const auto& clock = *client->clock();
  const auto started = clock.now();
  const auto deadline = started + lifetime;
  using namespace asio::experimental::awaitable_operators;
  while (true) {
    const auto code = sources.make_code ? sources.make_code(reference) : reference;
    publish(*client, ferrule::events::QrCodeIssued{
                         .code = code, .remaining_ms = remaining_ms(started, lifetime, clock.now())});
    auto signal = QrRotationControl::Signal::RepublishClosed;
    while (signal == QrRotationControl::Signal::RepublishClosed) {
      const auto woke = co_await (client->clock()->wait_until(deadline) || control->next_signal());
      if (woke.index() == 0 || clock.now() >= deadline) co_return CodeEnd::Expired;
      signal = std::get<1>(woke);
    }
    if (signal == QrRotationControl::Signal::Stop) co_return CodeEnd::Stopped;
    // Republish: the same code again, same start, same deadline.
  }
}

}  // namespace

Task<void> qr_rotation(std::vector<std::string> refs, std::shared_ptr<Client> client,
                       std::shared_ptr<QrRotationControl> control, QrRotationSources sources) {
  bool first = true;
  for (const auto& reference : refs) {
    if (client->is_logged_in()) {
      log()->info("Already logged in, stopping QR rotation.");
      co_return;
    }
    const Clock::Duration lifetime =
        first ? Clock::Duration(kFirstQrLifetime) : Clock::Duration(kNextQrLifetime);
    first = false;
    if (co_await show_code(reference, client, control, sources, lifetime) == CodeEnd::Stopped) {
      log()->info("Pairing complete. Stopping QR code rotation.");
      co_return;
    }
    if (client->is_logged_in()) {
      log()->info("Logged in during QR timeout, stopping rotation.");
      co_return;
    }
  }
  if (client->is_logged_in()) co_return;
  const bool outstanding = sources.pair_code_outstanding ? co_await sources.pair_code_outstanding() : false;
  log()->info("All QR codes for this session have expired(pair-code flow outstanding: {}).", outstanding);
  publish(*client, ferrule::events::QrCodesExpired{.disconnecting = !outstanding});
  if (outstanding) co_return;
  co_await client->disconnect_gracefully();
}

}  // namespace ferrule::pair
