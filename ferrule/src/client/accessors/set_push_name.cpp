// set_push_name.cpp - the own push name's change and the presence after it.
#include "ferrule/src/client/accessors/set_push_name.h"

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::accessors {

namespace {

const auto& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::client::accessors");
  return logger;
}

ferrule::ferrobase::support::Task<void> presence_after_push_name(std::shared_ptr<Client> client,
                                                                 PresenceSender send_presence) {
  auto sending = send_presence(std::move(client));
  const auto sent = co_await std::move(sending);
  if (!sent) {
    log()->warn("Failed to send presence after push name update: {}", sent.error().message());
  } else if (*sent) {
    log()->debug("Sent presence after push name update.");
  }
}

}  // namespace

ferrule::ferrobase::support::Task<void> set_push_name(std::shared_ptr<Client> client, std::string name,
                                                      PresenceSender send_presence) {
  const auto manager = client->persistence();
  if (!manager) co_return;
  if (manager->device_snapshot()->push_name == name) co_return;
  log()->debug("Updating push name");
  auto changing = manager->modify_device(ferrule::ferrobase::store::device::SetPushName{name});
  co_await std::move(changing);
  if (const auto& events = client->events()) {
    events->dispatch(ferrule::events::ClientEvent(ferrule::events::SelfPushNameUpdated{std::move(name)}));
  }
  if (send_presence) {
    client->runtime()->spawn(presence_after_push_name(client, std::move(send_presence)), "push name presence");
  }
}

}  // namespace ferrule::client::accessors
