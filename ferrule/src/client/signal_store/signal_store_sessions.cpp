// The adapter's handles, its error mapping and its session operations.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

#include "ferrule/src/client/signal_store/backend_errors.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"

namespace ferrule::client::signal_store {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::store::CheckoutGrant;
using ferrule::ferrobase::store::CheckoutToken;
using ferrule::ferrobase::store::PutBackResult;
using ferrule::ferrobase::store::SignalCacheError;
using ferrule::ferrobase::store::TryTake;

SignalError backend_error(std::string_view context, SignalCacheError error) {
  if (error.cause) {
    auto cause = std::move(*error.cause);
    return SignalError::backend(context,
                                support::GeneralError::context(error.text + " failed", std::move(cause)).boxed());
  }
  return SignalError::backend(context, support::box_error(std::move(error)));
}

SignalError backend_error(std::string_view context, support::GeneralError error) {
  return SignalError::backend(context, error.boxed());
}

namespace {

storage::SessionCheckoutGrant engine_grant(CheckoutGrant grant) {
  return storage::SessionCheckoutGrant{std::move(grant.record), grant.token.checkout_id, grant.token.generation};
}

}  // namespace

SignalStoreAdapter::SignalStoreAdapter(std::shared_ptr<PersistenceManager> persistence,
                                       std::shared_ptr<SignalCache> cache)
    : persistence_(std::move(persistence)), cache_(std::move(cache)) {}

std::unique_ptr<SignalStoreAdapter> SignalStoreAdapter::clone() const {
  return std::make_unique<SignalStoreAdapter>(persistence_, cache_);
}

// [sessions]

SignalStoreAdapter::Task<SignalStoreAdapter::Result<std::optional<SignalStoreAdapter::SessionRecord>>>
SignalStoreAdapter::load_session(ProtocolAddress address) {
  const auto backend = persistence_->backend();
  auto loading = cache_->load_session(*backend, std::string(address.text()));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(backend_error(kBackendContext, std::move(loaded.error())));
  if (!*loaded) co_return std::optional<SessionRecord>{};
  // The cache shares its record with other readers: hand out a copy.
  co_return std::optional<SessionRecord>(**loaded);
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<void>> SignalStoreAdapter::prefetch_sessions(
    std::vector<ProtocolAddress> addresses) {
  std::vector<std::string> keys;
  keys.reserve(addresses.size());
  for (const auto& address : addresses) keys.emplace_back(address.text());
  const auto backend = persistence_->backend();
  auto prefetching = cache_->prefetch_sessions(*backend, std::move(keys));
  auto done = co_await std::move(prefetching);
  if (!done) co_return std::unexpected(backend_error(kBackendContext, std::move(done.error())));
  co_return Result<void>{};
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<storage::SessionCheckoutGrant>>
SignalStoreAdapter::checkout_session(ProtocolAddress address) {
  const auto backend = persistence_->backend();
  auto checking_out = cache_->checkout_session(*backend, std::string(address.text()));
  auto grant = co_await std::move(checking_out);
  if (!grant) co_return std::unexpected(backend_error(kBackendContext, std::move(grant.error())));
  co_return engine_grant(std::move(*grant));
}

storage::FastPath<storage::SessionCheckoutGrant> SignalStoreAdapter::try_checkout_session(
    const ProtocolAddress& address) {
  CheckoutGrant grant;
  if (cache_->try_take_for_checkout(std::string(address.text()), grant) == TryTake::NotNow) return std::nullopt;
  return Result<storage::SessionCheckoutGrant>(engine_grant(std::move(grant)));
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<bool>> SignalStoreAdapter::contains_session(
    ProtocolAddress address) {
  std::string key(address.text());
  if (const auto known = cache_->try_has_session(key)) co_return *known;
  const auto backend = persistence_->backend();
  auto probing = cache_->contains_session(*backend, std::move(key));
  auto found = co_await std::move(probing);
  if (!found) co_return std::unexpected(backend_error(kBackendContext, std::move(found.error())));
  co_return *found;
}

storage::FastPath<bool> SignalStoreAdapter::try_contains_session(const ProtocolAddress& address) {
  const auto known = cache_->try_has_session(std::string(address.text()));
  if (!known) return std::nullopt;
  return Result<bool>(*known);
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<void>> SignalStoreAdapter::store_session(ProtocolAddress address,
                                                                                             SessionRecord record) {
  std::string key(address.text());
  // try_store_session leaves the record with us when the lock is busy.
  if (!cache_->try_store_session(key, record)) {
    auto storing = cache_->put_session(std::move(key), std::move(record));
    co_await std::move(storing);
  }
  co_return Result<void>{};
}

storage::PutBackOutcome SignalStoreAdapter::put_back_session(const ProtocolAddress& address, SessionRecord record,
                                                             std::uint64_t checkout_id, std::uint64_t generation,
                                                             bool had_record) {
  storage::PutBackOutcome out;
  if (checkout_id == 0) {
    out.kind = storage::PutBackOutcome::Kind::NotTracked;
    out.record = std::move(record);
    return out;
  }
  const PutBackResult result = cache_->put_back(std::string(address.text()), std::move(record),
                                                CheckoutToken{had_record, checkout_id, generation});
  switch (result.kind) {
    case PutBackResult::Kind::Applied:
      out.kind = storage::PutBackOutcome::Kind::Applied;
      break;
    case PutBackResult::Kind::Rejected:
      out.kind = storage::PutBackOutcome::Kind::Changed;
      break;
    case PutBackResult::Kind::Queued:
      out.kind = storage::PutBackOutcome::Kind::Queued;
      out.completion = result.completion;
      break;
  }
  return out;
}

void SignalStoreAdapter::release_checkout(const ProtocolAddress& address, std::uint64_t checkout_id,
                                          std::uint64_t generation) {
  if (checkout_id == 0) return;
  // A release applies only to a checkout that found no record.
  (void)cache_->put_back(std::string(address.text()), std::nullopt, CheckoutToken{false, checkout_id, generation});
}

SignalStoreAdapter::Task<void> SignalStoreAdapter::settle_put_backs() {
  auto settling = cache_->settle_put_backs();
  co_await std::move(settling);
}

support::Task<void> SignalStoreAdapter::record_consumed_prekey(ProtocolAddress address, std::uint32_t id) {
  auto deferring = cache_->defer_pre_key_removal(std::string(address.text()), id);
  co_await std::move(deferring);
}

}  // namespace ferrule::client::signal_store
