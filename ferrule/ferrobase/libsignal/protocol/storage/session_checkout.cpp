#include "ferrule/ferrobase/libsignal/protocol/storage/session_checkout.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/libsignal/core/detail/fatal.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::protocol::storage {
namespace {

SignalError changed_error() {
  return SignalError::invalid_state("SessionCheckout::commit", "session changed during mutation");
}

}  // namespace

Task<Result<bool>> resolve_is_trusted_identity(IdentityKeyRecordStore& store, ProtocolAddress address,
                                               PublicKey32 key, TrustDirection direction) {
  if (auto fast = store.try_is_trusted_identity(address, key, direction)) co_return std::move(*fast);
  co_return co_await store.is_trusted_identity(address, key, direction);
}

Task<Result<bool>> resolve_save_identity(IdentityKeyRecordStore& store, ProtocolAddress address, PublicKey32 key) {
  if (auto fast = store.try_save_identity(address, key)) co_return std::move(*fast);
  co_return co_await store.save_identity(address, key);
}

Task<Result<bool>> resolve_contains_session(SessionRecordStore& store, ProtocolAddress address) {
  if (auto fast = store.try_contains_session(address)) co_return std::move(*fast);
  co_return co_await store.contains_session(address);
}

SessionCheckout::SessionCheckout(SessionRecordStore& store, ProtocolAddress address, SessionRecord record,
                                 std::uint64_t checkout_id, std::uint64_t generation, bool had_record)
    : record_(std::move(record)),
      store_(&store),
      address_(std::move(address)),
      checkout_id_(checkout_id),
      generation_(generation),
      had_record_(had_record) {}

SessionCheckout::SessionCheckout(SessionCheckout&& o) noexcept
    : plan_(o.plan_),
      snapshot_(std::move(o.snapshot_)),
      record_(std::move(o.record_)),
      store_(o.store_),
      address_(o.address_),
      checkout_id_(o.checkout_id_),
      generation_(o.generation_),
      had_record_(o.had_record_) {
  o.record_.reset();
  o.snapshot_.reset();
  o.plan_ = Plan::KeepCurrent;
}

SessionCheckout::~SessionCheckout() { drop_live(); }

const SessionRecord& SessionCheckout::record() const {
  if (!record_) core::detail::fatal("a live checkout always owns its record");
  return *record_;
}

SessionRecord& SessionCheckout::record_mut() {
  if (!record_) core::detail::fatal("a live checkout always owns its record");
  return *record_;
}

void SessionCheckout::take_rollback_snapshot() {
  snapshot_.reset();
  if (had_record_) {
    snapshot_ = record();
    plan_ = Plan::RestoreSnapshot;
  } else {
    plan_ = Plan::ReleaseNew;
  }
}

Task<Result<void>> SessionCheckout::commit() {
  SessionRecord record = std::move(record_mut());
  record_.reset();
  snapshot_.reset();
  auto outcome = store_->put_back_session(address_, std::move(record), checkout_id_, generation_, had_record_);
  switch (outcome.kind) {
    case PutBackOutcome::Kind::Applied: co_return Result<void>{};
    case PutBackOutcome::Kind::Changed: co_return std::unexpected(changed_error());
    case PutBackOutcome::Kind::Queued:
      co_await store_->settle_put_backs();
      if (outcome.completion && outcome.completion->load()) co_return Result<void>{};
      co_return std::unexpected(changed_error());
    case PutBackOutcome::Kind::NotTracked:
      co_return co_await store_->store_session(address_, std::move(*outcome.record));
  }
  co_return Result<void>{};
}

Task<Result<void>> SessionCheckout::rollback() {
  switch (plan_) {
    case Plan::KeepCurrent: co_return co_await commit();
    case Plan::ReleaseNew:
      record_.reset();
      store_->release_checkout(address_, checkout_id_, generation_);
      co_return Result<void>{};
    case Plan::RestoreSnapshot:
      record_ = std::move(snapshot_);
      snapshot_.reset();
      plan_ = Plan::KeepCurrent;
      co_return co_await commit();
  }
  co_return Result<void>{};
}

void SessionCheckout::release_if_new() {
  if (had_record_ || !record_) return;
  record_.reset();
  store_->release_checkout(address_, checkout_id_, generation_);
}

void SessionCheckout::drop_live() noexcept {
  if (!record_) return;
  if (plan_ == Plan::ReleaseNew) {
    record_.reset();
    store_->release_checkout(address_, checkout_id_, generation_);
    return;
  }
  if (plan_ == Plan::RestoreSnapshot && snapshot_) {
    record_ = std::move(snapshot_);
    snapshot_.reset();
  }
  if (!had_record_ && !record_->has_current_state()) {
    record_.reset();
    store_->release_checkout(address_, checkout_id_, generation_);
    return;
  }
  SessionRecord record = std::move(*record_);
  record_.reset();
  (void)store_->put_back_session(address_, std::move(record), checkout_id_, generation_, had_record_);
}

Task<Result<SessionCheckout>> checkout_session_or_new(SessionRecordStore& store, ProtocolAddress address) {
  Result<SessionCheckoutGrant> grant = SessionCheckoutGrant{};
  if (auto fast = store.try_checkout_session(address))
    grant = std::move(*fast);
  else
    grant = co_await store.checkout_session(address);
  ORVO_CO_TRY(granted, std::move(grant));
  const bool had = granted.record.has_value();
  SessionRecord record = had ? std::move(*granted.record) : SessionRecord();
  co_return SessionCheckout(store, address, std::move(record), granted.checkout_id, granted.generation, had);
}

Task<Result<std::optional<SessionCheckout>>> checkout_existing_session(SessionRecordStore& store,
                                                                       ProtocolAddress address) {
  Result<SessionCheckoutGrant> grant = SessionCheckoutGrant{};
  if (auto fast = store.try_checkout_session(address))
    grant = std::move(*fast);
  else
    grant = co_await store.checkout_session(address);
  ORVO_CO_TRY(granted, std::move(grant));
  if (!granted.record) {
    store.release_checkout(address, granted.checkout_id, granted.generation);
    co_return std::optional<SessionCheckout>{};
  }
  co_return std::optional<SessionCheckout>(
      SessionCheckout(store, address, std::move(*granted.record), granted.checkout_id, granted.generation, true));
}

}  // namespace ferrule::ferrobase::libsignal::protocol::storage
