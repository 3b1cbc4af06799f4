#include "ferrule/src/pair_code/pair_code_task.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/handshake/connect_step.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::pair_code {

namespace {

using ferrule::ferrobase::support::Task;
using ferrule::request::ConnectError;

std::shared_ptr<spdlog::logger> bot_log() {
  return ferrule::ferrobase::support::logger_for("ferrule::bot");
}

bool socket_usable(const ferrule::client::Client& client) {
  return client.is_connected() && !client.is_paused();
}

Task<void> wait_on(std::shared_ptr<ferrule::ferrobase::runtime::Event> event) {
  std::ignore = co_await event->wait();
}

}  // namespace

Task<std::expected<void, ConnectError>> wait_for_socket(std::shared_ptr<ferrule::client::Client> client,
                                                        std::chrono::nanoseconds limit) {
  if (socket_usable(*client)) co_return std::expected<void, ConnectError>{};
  // Listen first, then look again: a wake-up between the two is not lost.
  auto woken = client->socket_ready().listen();
  if (socket_usable(*client)) co_return std::expected<void, ConnectError>{};
  const bool in_time = co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), limit, wait_on(woken));
  if (!in_time) {
    co_return std::unexpected(ConnectError::step_timeout(limit, ferrule::ferrobase::handshake::ConnectStep::SocketWait));
  }
  co_return std::expected<void, ConnectError>{};
}

Task<void> pair_code_task(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<PairCodeSlot> slot,
                          PairCodeOptions options) {
  const auto waited = co_await wait_for_socket(client, kSocketWait);
  if (!waited) {
    const auto text = waited.error().message();
    bot_log()->warn("Timeout waiting for socket: {}", text);
    if (const auto& bus = client->events()) bus->dispatch(ferrule::events::PairCodeFailed{.error = text});
    co_return;
  }
  if (client->is_logged_in()) {
    bot_log()->info("Already logged in, skipping pair code request");
    co_return;
  }
  const auto code = co_await pair_with_code(client, std::move(slot), std::move(options));
  if (code) {
    // The code is shown through the PairingCode event; the log never has it.
    bot_log()->info("Pair code generated: {} characters", code->size());
    co_return;
  }
  bot_log()->warn("Failed to request pair code: {}", code.error().message());
}

}  // namespace ferrule::pair_code
