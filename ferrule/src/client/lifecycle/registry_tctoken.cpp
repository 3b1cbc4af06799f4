// registry_tctoken.cpp - the start-up and periodic pruning of expired
// trusted-contact tokens.
#include <boost/asio/awaitable.hpp>

#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/registry_services.h"
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"

namespace ferrule::client::lifecycle {

Task<VoidResult> RegistryServices::prune_expired_tc_tokens(std::shared_ptr<Client> client) {
  if (!client) co_return std::unexpected(GeneralError::msg("trusted-contact token pruning needs a client"));
  auto pruning = ferrule::send::tctoken::prune_expired_tokens(*client);
  auto pruned = co_await std::move(pruning);
  if (!pruned) co_return std::unexpected(std::move(pruned).error());
  co_return VoidResult{};
}

}  // namespace ferrule::client::lifecycle
