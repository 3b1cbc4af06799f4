// bot_run.cpp - the run task of a started bot.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/bot/bot.h"

namespace ferrule::bot {

namespace {

/// Runs the client to its end, then tells whoever waits. The client's
/// handle is released when the task ends.
ferrule::ferrobase::support::Task<void> run_task(std::shared_ptr<Client> client,
                                                 ferrule::ferrobase::runtime::OneShotSender<std::monostate> finished) {
  auto running = client->run();
  (void)co_await std::move(running);
  (void)finished.send(std::monostate{});
}

}  // namespace

RunHandle Bot::start() {
  auto [sender, receiver] =
      ferrule::ferrobase::runtime::make_one_shot<std::monostate>(client_->runtime()->executor());
  client_->runtime()->spawn(run_task(client_, std::move(sender)), "bot run");
  return RunHandle{client_, std::move(receiver)};
}

}  // namespace ferrule::bot
