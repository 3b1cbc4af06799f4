// bundle_fetch.cpp - the bundle fetch and the account identity lookups.
#include "ferrule/src/prekeys/bundle_fetch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/prekeys/prekeys_log.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::prekeys {

namespace {

using detail::prekeys_log;

/// The lookups of one add_account_identities call.
struct LookupRound {
  explicit LookupRound(const asio::any_io_executor& executor) : done(executor) {}
  std::vector<Jid> companions;
  std::vector<std::optional<PublicKey32>> found;
  std::size_t next = 0;
  std::size_t running = 0;
  ferrule::ferrobase::runtime::Event done;
};

Task<void> lookup_worker(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<LookupRound> round) {
  while (round->next < round->companions.size()) {
    const std::size_t index = round->next++;
    auto lookup = load_account_identity(client, round->companions[index]);
    auto key = co_await std::move(lookup);
    round->found[index] = key;
  }
  if (--round->running == 0) round->done.fire();
}

}  // namespace

Task<std::optional<PublicKey32>> load_account_identity(std::shared_ptr<ferrule::client::Client> client, Jid device) {
  const auto primary = device.with_device(0);
  const auto address = ferrule::ferrobase::libsignal::protocol::with_jid(primary);
  const auto& pm = client->persistence();
  const auto& cache = client->signal_cache();
  if (!pm || !cache) co_return std::nullopt;
  const auto backend = pm->backend();
  if (!backend) co_return std::nullopt;
  auto lookup = cache->get_identity(*backend, std::string(address.text()));
  auto stored = co_await std::move(lookup);
  if (!stored) {
    prekeys_log()->debug("ADV fallback: failed to load account identity for {}: {}",
                 ferrule::handlers::redacted_id(primary.to_string()), stored.error().message());
    co_return std::nullopt;
  }
  if (!*stored || !**stored || (**stored)->size() != 32) co_return std::nullopt;
  PublicKey32 key{};
  std::copy((**stored)->begin(), (**stored)->end(), key.begin());
  co_return key;
}

Task<void> add_account_identities(std::shared_ptr<ferrule::client::Client> client, std::vector<Jid> devices,
                                  KnownAccountKeys& known) {
  auto round = std::make_shared<LookupRound>(client->runtime()->executor());
  for (auto& device : devices) {
    if (device.device != 0 && !known.contains(device)) round->companions.push_back(std::move(device));
  }
  if (round->companions.empty()) co_return;
  round->found.resize(round->companions.size());
  const std::size_t workers = std::min(kIdentityLookupsAtOnce, round->companions.size());
  round->running = workers;
  for (std::size_t i = 0; i < workers; ++i) {
    asio::co_spawn(client->runtime()->executor(), lookup_worker(client, round),
                   ferrule::ferrobase::support::log_stray_exception("account identity lookup"));
  }
  const auto outcome = co_await round->done.wait();
  static_cast<void>(outcome);
  for (std::size_t i = 0; i < round->companions.size(); ++i) {
    if (round->found[i]) known.emplace(round->companions[i], *round->found[i]);
  }
}

Task<std::expected<PreKeyFetchResult, ferrule::request::IqError>> fetch_prekey_bundles(
    std::shared_ptr<ferrule::client::Client> client, std::vector<Jid> devices,
    std::optional<PreKeyFetchReason> reason) {
  KnownAccountKeys known;
  auto lookups = add_account_identities(client, devices, known);
  co_await std::move(lookups);
  auto query = ferrule::ferrobase::prekeys::build_key_fetch_iq(devices, reason);
  auto send = client->send_iq(client->generate_request_id(), std::move(query));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto parsed = ferrule::ferrobase::prekeys::parse_prekey_bundles(**answer, known);
  if (!parsed) {
    co_return std::unexpected(ferrule::request::IqError::parse_error(
        ferrule::ferrobase::support::GeneralError::msg(parsed.error().message())));
  }
  if (prekeys_log()->should_log(spdlog::level::debug)) {
    for (const auto& [device, bundle] : parsed->bundles) {
      prekeys_log()->debug("Successfully parsed pre-key bundle for {}", ferrule::handlers::redacted_id(device.to_string()));
    }
  }
  co_return std::move(*parsed);
}

}  // namespace ferrule::prekeys
