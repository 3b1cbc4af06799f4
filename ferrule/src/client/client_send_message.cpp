// client_send_message.cpp - the client's public sends, handed to the send
// operation that install_send_pipeline installed.
#include <chrono>
#include <utility>

#include "ferrule/ferrobase/src/stanza/message_id.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/send_operation.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::client {

std::string Client::generate_message_id_at(std::uint64_t unix_seconds) const {
  return ferrule::ferrobase::stanza::generate_message_id(own_pn(), unix_seconds);
}

std::string Client::generate_message_id() const {
  const auto since_epoch = clock()->system_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() / 1000;
  return generate_message_id_at(seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0);
}

ferrule::ferrobase::support::Task<std::expected<ferrule::send::SendReceipt, ferrule::request::SendError>>
Client::send_message(ferrule::ferrobase::binary::Jid to, std::shared_ptr<const ferrule::ferroschema::Message> message) {
  auto sending = send_message_with_options(std::move(to), std::move(message), ferrule::send::SendOptions{});
  co_return co_await std::move(sending);
}

ferrule::ferrobase::support::Task<std::expected<ferrule::send::SendReceipt, ferrule::request::SendError>>
Client::send_message_with_options(ferrule::ferrobase::binary::Jid to,
                                  std::shared_ptr<const ferrule::ferroschema::Message> message,
                                  ferrule::send::SendOptions options) {
  const auto operation = public_send();
  if (!operation) {
    co_return std::unexpected(ferrule::request::SendError::internal(
        ferrule::ferrobase::support::GeneralError::msg("the send pipeline is not installed")));
  }
  auto sending = operation->send(shared_from_this(), std::move(to), std::move(message), std::move(options));
  co_return co_await std::move(sending);
}

}  // namespace ferrule::client
