// lid_pn_mapping.cpp - recording and finding pairs, and the cache-only
// conversions. The persistence and migration steps are in lid_pn_migration.cpp.
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client::lid_pn {

namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;

LidPnEntry make_entry(std::string lid, std::string phone, std::int64_t created_at, LearningSource source) {
  return LidPnEntry{std::make_shared<const std::string>(std::move(lid)),
                    std::make_shared<const std::string>(std::move(phone)), created_at, source};
}

/// Sources that only name the LID's phone number in passing: they never
/// replace a phone number the LID already has (the number is reconciled).
bool may_replace_phone(LearningSource source) noexcept {
  return static_cast<std::uint8_t>(source) < static_cast<std::uint8_t>(LearningSource::Pairing);
}

/// Sources whose pairs are old facts: learned at time 0, so they never
/// displace a phone number's newer pair.
bool learned_long_ago(LearningSource source) noexcept {
  return source == LearningSource::MigrationSyncOld || source == LearningSource::BlocklistInactive;
}

Jid with_user_on(const Jid& jid, std::string_view user, JidServer server) {
  Jid out = jid;
  out.user = CompactText(user);
  out.server = server;
  return out;
}

}  // namespace

std::int64_t LidPnMapping::now_seconds() const {
  const auto since_epoch = deps_.clock->system_now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() / 1000;
}

// [cache reads]

Task<std::optional<std::string>> LidPnMapping::lid_for_phone(std::string phone) const {
  const auto entry = co_await deps_.pairs->by_pn().get(phone);
  if (!entry) co_return std::nullopt;
  co_return *entry->lid;
}

Task<std::optional<std::string>> LidPnMapping::phone_for_lid(std::string lid) const {
  const auto entry = co_await deps_.pairs->by_lid().get(lid);
  if (!entry) co_return std::nullopt;
  co_return *entry->phone_number;
}

Task<bool> LidPnMapping::is_stored(std::string phone, std::string lid) const {
  const auto stored = co_await deps_.stored_pairs.get(phone);
  co_return stored && *stored == lid;
}

Task<bool> LidPnMapping::has_pair(std::string phone, std::string lid) const {
  if (!co_await is_stored(phone, lid)) co_return false;
  const auto by_pn = co_await deps_.pairs->by_pn().get(phone);
  if (!by_pn || *by_pn->lid != lid) co_return false;
  const auto by_lid = co_await deps_.pairs->by_lid().get(lid);
  co_return by_lid && *by_lid->phone_number == phone;
}

Task<void> LidPnMapping::insert_entry(LidPnEntry entry) const {
  auto shared = std::make_shared<const LidPnEntry>(std::move(entry));
  co_await deps_.pairs->by_lid().set(*shared->lid, shared);
  const auto current = co_await deps_.pairs->by_pn().get(*shared->phone_number);
  if (current && current->created_at > shared->created_at) co_return;
  co_await deps_.pairs->by_pn().set(*shared->phone_number, shared);
}

// [recording]

Task<std::expected<void, LidPnError>> LidPnMapping::add_mapping(std::string lid, std::string phone,
                                                                LearningSource source) {
  if (co_await has_pair(phone, lid)) co_return std::expected<void, LidPnError>{};
  MappingUpdate update;
  {
    auto hold = co_await deps_.lock->lock();
    update = co_await update_cache_entry(lid, phone, source);
  }
  switch (update.change) {
    case MappingUpdate::Change::None:
      co_return std::expected<void, LidPnError>{};
    case MappingUpdate::Change::Written:
      co_return co_await persist_and_migrate(std::move(update.entry), update.migrate);
    case MappingUpdate::Change::Refused:
      if (deps_.start_reconcile) deps_.start_reconcile(std::vector<std::string>{std::move(phone)});
      co_return std::expected<void, LidPnError>{};
  }
  co_return std::expected<void, LidPnError>{};
}

Task<MappingUpdate> LidPnMapping::update_cache_entry(std::string lid, std::string phone, LearningSource source) {
  MappingUpdate out;
  if (co_await has_pair(phone, lid)) co_return out;
  const auto existing_lid = co_await lid_for_phone(phone);
  const auto existing_phone = co_await phone_for_lid(lid);

  const bool known_one_way = (!existing_lid && existing_phone == phone) || existing_lid == lid;
  if (known_one_way) {
    out.migrate = !co_await is_stored(phone, lid);
    auto known = co_await deps_.pairs->by_pn().get(phone);
    if (!known) known = co_await deps_.pairs->by_lid().get(lid);
    if (!known) co_return out;
    co_await insert_entry(*known);
    out.change = MappingUpdate::Change::Written;
    out.entry = *known;
    co_return out;
  }

  if (!may_replace_phone(source) && existing_phone) {
    out.change = MappingUpdate::Change::Refused;
    co_return out;
  }
  const std::int64_t created_at = learned_long_ago(source) ? 0 : now_seconds();
  out.entry = make_entry(std::move(lid), std::move(phone), created_at, source);
  co_await insert_entry(out.entry);
  out.change = MappingUpdate::Change::Written;
  out.migrate = !existing_lid;
  co_return out;
}

// [lookups]

Task<std::expected<std::optional<LidPnEntry>, LidPnError>> LidPnMapping::lookup_mapping(std::string user,
                                                                                        bool is_lid) {
  using Result = std::expected<std::optional<LidPnEntry>, LidPnError>;
  // (No co_await inside a conditional expression: GCC 12 destroys its
  // temporaries twice.)
  std::shared_ptr<const LidPnEntry> cached;
  if (is_lid) {
    cached = co_await deps_.pairs->by_lid().get(user);
  } else {
    cached = co_await deps_.pairs->by_pn().get(user);
  }
  if (cached) co_return Result(*cached);

  std::expected<std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry>, StoreError> row;
  if (is_lid) {
    row = co_await deps_.store->get_pn_for_lid(user);
  } else {
    row = co_await deps_.store->get_lid_for_pn(user);
  }
  if (!row) co_return std::unexpected(LidPnError::read(std::move(row.error())));
  if (!*row) co_return Result(std::nullopt);

  const auto source = ferrule::cache::parse_learning_source((*row)->learning_source);
  auto entry = make_entry(std::move((*row)->lid), std::move((*row)->phone_number), (*row)->created_at,
                          source ? *source : LearningSource::Other);
  {
    // A row read from the store may be older than what the cache learned
    // since: it fills the LID's slot only when that is empty, and the phone
    // number's slot under the usual newer-wins rule.
    auto hold = co_await deps_.lock->lock();
    const auto under_lid = co_await deps_.pairs->by_lid().get(*entry.lid);
    if (under_lid) {
      const auto under_pn = co_await deps_.pairs->by_pn().get(*entry.phone_number);
      if (!under_pn || under_pn->created_at <= entry.created_at)
        co_await deps_.pairs->by_pn().set(*entry.phone_number, std::make_shared<const LidPnEntry>(entry));
    } else {
      co_await insert_entry(entry);
    }
  }
  co_return Result(std::move(entry));
}

Task<std::expected<std::optional<LidPnEntry>, LidPnError>> LidPnMapping::entry_for_jid(Jid jid) {
  if (jid.server == JidServer::Pn) co_return co_await lookup_mapping(std::string(jid.user.view()), false);
  if (jid.server == JidServer::Lid) co_return co_await lookup_mapping(std::string(jid.user.view()), true);
  co_return std::expected<std::optional<LidPnEntry>, LidPnError>(std::nullopt);
}

// [cache-only conversions]

Task<std::optional<Jid>> LidPnMapping::cached_counterpart_jid(Jid jid) {
  if (jid.server == JidServer::Lid) {
    const auto phone = co_await phone_for_lid(std::string(jid.user.view()));
    if (!phone) co_return std::nullopt;
    co_return with_user_on(jid, *phone, JidServer::Pn);
  }
  if (jid.server == JidServer::Pn) {
    const auto lid = co_await lid_for_phone(std::string(jid.user.view()));
    if (!lid) co_return std::nullopt;
    co_return with_user_on(jid, *lid, JidServer::Lid);
  }
  co_return std::nullopt;
}

Task<Jid> LidPnMapping::resolve_lid_jid(Jid jid) {
  JidServer target;
  if (jid.server == JidServer::Pn) {
    target = JidServer::Lid;
  } else if (jid.server == JidServer::Hosted) {
    target = JidServer::HostedLid;
  } else {
    co_return jid;
  }
  const auto lid = co_await lid_for_phone(std::string(jid.user.view()));
  if (!lid) co_return jid;
  co_return with_user_on(jid, *lid, target);
}

}  // namespace ferrule::client::lid_pn
