// signal_durability.cpp - the durable write of the Signal state before a send.
#include "ferrule/src/send/entry/signal_durability.h"

#include <string>
#include <utility>

#include "ferrule/src/client/answer_hooks.h"
#include "ferrule/src/client/client.h"

namespace ferrule::send::entry {

ferrule::ferrobase::support::Task<SendResult<void>> signal_state_durable(
    std::shared_ptr<ferrule::client::Client> client) {
  const auto drain = client->inbound_drain();
  if (drain && !client->offline_sync_done().load()) {
    auto finishing = drain->finish_drain(client, ferrule::client::InboundDrain::FinishRequest{
                                                     .drain_token = std::nullopt,
                                                     .generation = client->connection_generation(),
                                                     .end_of_drain = false,
                                                 });
    const bool durable = co_await std::move(finishing);
    if (!durable) co_return std::unexpected(SendFailure::msg(kDrainNotDurable));
    co_return SendResult<void>{};
  }
  auto writing = client->write_signal_state();
  auto written = co_await std::move(writing);
  if (!written) {
    co_return std::unexpected(SendFailure::context_boxed(
        "writing the Signal state before the send",
        ferrule::ferrobase::support::make_text_error(std::move(written).error())));
  }
  co_return SendResult<void>{};
}

}  // namespace ferrule::send::entry
