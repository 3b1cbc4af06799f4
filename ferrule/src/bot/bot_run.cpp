// bot_run.cpp - the tasks of a started bot: the run task and, when the bot
// links by phone number, the pair-code task.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/pair_code/pair_code_task.h"

namespace ferrule::bot {

namespace {

/// Loads the stored LID/phone-number pairs into the client's cache in one
/// pass. A store that cannot be read leaves the cache to fill as pairs are
/// learned; the run goes on.
ferrule::ferrobase::support::Task<void> warm_up_lid_pn(const std::shared_ptr<Client>& client) {
  const auto caches = client->caches();
  const auto store = client->store();
  if (!caches || !caches->lid_pn || !store) co_return;
  auto warmed = co_await ferrule::client::lid_pn::warm_up_from_store(*caches->lid_pn, *store);
  if (!warmed) {
    ferrule::ferrobase::support::logger_for("ferrule::client::lifecycle")
        ->warn("Failed to warm up LID-PN cache: {}", warmed.error().message());
  }
}

/// Loads the stored pairs, runs the client to its end, then tells whoever
/// waits. The client's handle is released when the task ends.
ferrule::ferrobase::support::Task<void> run_task(std::shared_ptr<Client> client,
                                                 ferrule::ferrobase::runtime::OneShotSender<std::monostate> finished) {
  auto warming = warm_up_lid_pn(client);
  co_await std::move(warming);
  auto running = client->run();
  (void)co_await std::move(running);
  (void)finished.send(std::monostate{});
}

}  // namespace

RunHandle Bot::start() {
  auto [sender, receiver] =
      ferrule::ferrobase::runtime::make_one_shot<std::monostate>(client_->runtime()->executor());
  client_->runtime()->spawn(run_task(client_, std::move(sender)), "bot run");
  if (pair_code_options_) {
    if (auto slot = client_->pair_code_slot()) {
      client_->runtime()->spawn(ferrule::pair_code::pair_code_task(client_, std::move(slot), *pair_code_options_),
                                "bot pair code");
    }
  }
  return RunHandle{client_, std::move(receiver)};
}

}  // namespace ferrule::bot
