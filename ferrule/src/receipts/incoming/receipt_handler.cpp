// receipt_handler.cpp - the <receipt> stanza handler.
#include "ferrule/src/receipts/incoming/receipt_handler.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/client/client.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/receipts/incoming/incoming_receipt.h"
#include "ferrule/src/receipts/retry_receipt_entry.h"

namespace ferrule::receipts::incoming {

ferrule::ferrobase::support::Task<void> handle_receipt(std::shared_ptr<ferrule::client::Client> client,
                                                       ferrule::handlers::router::NodePtr stanza) {
  if (!client || !stanza) co_return;
  const auto& bus = client->events();
  const ReceiptReadContext context{
      .is_own = [&client](const Jid& jid) { return client->is_own_jid(jid); },
      .clock = client->clock().get(),
      .receipts_wanted = bus && bus->wants(ferrule::events::kReceiptBit),
  };
  auto read = read_incoming_receipt(*stanza, context);
  switch (read.disposition) {
    case ReceiptDisposition::MissingId:
    case ReceiptDisposition::Unwanted:
      co_return;
    case ReceiptDisposition::Publish:
      if (bus) {
        for (auto& receipt : read.receipts) bus->dispatch(ferrule::events::ClientEvent(std::move(receipt)));
      }
      co_return;
    case ReceiptDisposition::Retry: {
      const auto entry = RetryReceiptEntry::of(client);
      auto submitting = entry->submit(client, std::move(stanza));
      static_cast<void>(co_await std::move(submitting));
      co_return;
    }
  }
}

ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> ReceiptHandler::handle(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) {
  auto handling = handle_receipt(std::move(client), std::move(node));
  co_await std::move(handling);
  co_return ferrule::handlers::router::HandlerOutcome{.recognised = true};
}

std::expected<void, ferrule::handlers::router::DuplicateHandler> install_receipt_handler(
    ferrule::client::Client& client) {
  return client.stanza_router().add(std::make_shared<ReceiptHandler>());
}

}  // namespace ferrule::receipts::incoming
