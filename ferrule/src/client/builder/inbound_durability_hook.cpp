#include "ferrule/src/client/builder/inbound_durability_hook.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

namespace ferrule::client::builder {

ferrule::ferrobase::support::Task<std::expected<void, std::string>> InboundDurabilityHook::commit(
    std::shared_ptr<ferrule::client::Client> client, const ferrule::message::InboundBatch& batch) {
  static_cast<void>(client);
  static_cast<void>(batch);
  co_return std::unexpected(std::string("the installed durability hook keeps no messages"));
}

}  // namespace ferrule::client::builder
