// bot_run.cpp - the tasks of a started bot: the run task and, when the bot
// links by phone number, the pair-code task.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/bot/bot.h"
#include "ferrule/src/pair_code/pair_code_task.h"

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
  if (pair_code_options_) {
    if (auto slot = client_->pair_code_slot()) {
      client_->runtime()->spawn(ferrule::pair_code::pair_code_task(client_, std::move(slot), *pair_code_options_),
                                "bot pair code");
    }
  }
  return RunHandle{client_, std::move(receiver)};
}

}  // namespace ferrule::bot
