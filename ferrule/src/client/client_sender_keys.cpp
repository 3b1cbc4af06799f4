// client_sender_keys.cpp - the durable write of Signal state that the own
// sender-key rotations ask for.
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client {

ferrule::ferrobase::support::Task<void> Client::persist_signal_state_logged(std::string label) {
  std::shared_ptr<InboundDrain> drain;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    drain = teardown_steps_.drain;
  }
  if (drain && !offline_sync_done_.load()) {
    // During the offline drain the Signal state is written with the
    // drain's batch, so the messages it decrypted stay stored together
    // with it.
    auto finishing = drain->finish_drain(shared_from_this(), InboundDrain::FinishRequest{
                                                                 .drain_token = std::nullopt,
                                                                 .generation = connection_generation(),
                                                                 .end_of_drain = false,
                                                             });
    const bool durable = co_await std::move(finishing);
    if (!durable) {
      ferrule::ferrobase::support::logger_for("ferrule::client::adapters")
          ->error("Failed to flush signal cache ({}): the drain batch could not be committed", label);
    }
    co_return;
  }
  auto writing = write_signal_state();
  const auto written = co_await std::move(writing);
  if (!written) {
    ferrule::ferrobase::support::logger_for("ferrule::client::adapters")
        ->error("Failed to flush signal cache ({}): {}", label, written.error());
  }
}

}  // namespace ferrule::client
