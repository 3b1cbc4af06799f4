// lid_pn_mapping.cpp - recording and finding pairs, and the cache-only
// conversions. The persistence and migration steps are in lid_pn_migration.cpp.
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client::lid_pn {

namespace lid_pn_cache = ferrule::cache::lid_pn_cache;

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
  const auto lid = co_await lid_pn_cache::lid_for_phone(*deps_.pairs, phone);
  if (!lid) co_return std::nullopt;
  co_return std::string(lid->view());
}

Task<std::optional<std::string>> LidPnMapping::phone_for_lid(std::string lid) const {
  co_return co_await lid_pn_cache::phone_for_lid(*deps_.pairs, lid);
}

Task<bool> LidPnMapping::is_persisted(std::string phone, std::string lid) const {
  co_return co_await deps_.pairs->is_persisted(phone, lid);
}

Task<bool> LidPnMapping::is_settled_pair(std::string phone, std::string lid) const {
  co_return co_await lid_pn_cache::is_settled_pair(*deps_.pairs, phone, lid);
}

// [recording]

Task<std::expected<void, LidPnError>> LidPnMapping::add_mapping(std::string lid, std::string phone,
                                                                LearningSource source) {
  const bool settled = co_await is_settled_pair(phone, lid);
  if (settled) co_return std::expected<void, LidPnError>{};
  MappingUpdate update;
  {
    auto hold = co_await deps_.pairs->lock();
    update = co_await update_cache_entry(lid, phone, source);
  }
  switch (update.change) {
    case MappingUpdate::Change::None:
      co_return std::expected<void, LidPnError>{};
    case MappingUpdate::Change::Written:
      co_return co_await persist_and_migrate(std::move(update.entry), update.migrate);
    case MappingUpdate::Change::Refused:
      start_reconcile(std::vector<std::string>{std::move(phone)});
      co_return std::expected<void, LidPnError>{};
  }
  co_return std::expected<void, LidPnError>{};
}

Task<MappingUpdate> LidPnMapping::update_cache_entry(std::string lid, std::string phone, LearningSource source) {
  MappingUpdate out;
  const bool settled = co_await is_settled_pair(phone, lid);
  if (settled) co_return out;
  const auto existing_lid = co_await lid_for_phone(phone);
  const auto existing_phone = co_await phone_for_lid(lid);

  const bool known_one_way = (!existing_lid && existing_phone == phone) || existing_lid == lid;
  if (known_one_way) {
    const bool persisted = co_await is_persisted(phone, lid);
    out.migrate = !persisted;
    auto known = co_await lid_pn_cache::entry_for_phone(*deps_.pairs, phone);
    if (!known) known = co_await lid_pn_cache::entry_for_lid(*deps_.pairs, lid);
    if (!known) co_return out;
    out.entry = *known;
    co_await lid_pn_cache::insert(*deps_.pairs, *known);
    out.change = MappingUpdate::Change::Written;
    co_return out;
  }

  if (!may_replace_phone(source) && existing_phone) {
    out.change = MappingUpdate::Change::Refused;
    co_return out;
  }
  const std::int64_t created_at = learned_long_ago(source) ? 0 : now_seconds();
  out.entry = make_entry(std::move(lid), std::move(phone), created_at, source);
  co_await lid_pn_cache::insert(*deps_.pairs, out.entry);
  out.change = MappingUpdate::Change::Written;
  out.migrate = !existing_lid;
  co_return out;
}

// [lookups]

Task<std::expected<std::optional<LidPnEntry>, LidPnError>> LidPnMapping::lookup_mapping(std::string user,
                                                                                        bool is_lid) {
  using Result = std::expected<std::optional<LidPnEntry>, LidPnError>;
  const auto cached = co_await lid_pn_cache::entry_for(*deps_.pairs, user, is_lid);
  if (cached) co_return Result(*cached);

  std::expected<std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry>, StoreError> row;
  if (is_lid) {
    row = co_await deps_.store->get_pn_for_lid(user);
  } else {
    row = co_await deps_.store->get_lid_for_pn(user);
  }
  if (!row) co_return std::unexpected(LidPnError::read(std::move(row.error())));
  if (!*row) co_return Result(std::nullopt);

  auto entry = ferrule::cache::lid_pn_entry_from_row(**row);
  {
    auto hold = co_await deps_.pairs->lock();
    // Another task may have cached the user's pair while the store was read.
    auto cached_now = co_await lid_pn_cache::entry_for(*deps_.pairs, user, is_lid);
    if (cached_now) co_return Result(*cached_now);
    // Every pair reaches the cache before its row is written, so a LID
    // cached with another phone number is never older than this row: the
    // row is returned as found but does not replace it.
    const auto under_lid = co_await lid_pn_cache::entry_for_lid(*deps_.pairs, *entry.lid);
    if (!under_lid || *under_lid->phone_number == *entry.phone_number) {
      co_await lid_pn_cache::insert(*deps_.pairs, entry);
    }
  }
  co_return Result(std::move(entry));
}

Task<std::expected<void, LidPnError>> warm_up_from_store(const ferrule::cache::LidPnCache& pairs,
                                                         ferrule::ferrobase::store_backend::StoreBackend& store) {
  auto rows = co_await store.get_all_lid_mappings();
  if (!rows) co_return std::unexpected(LidPnError::read(std::move(rows.error())));
  if (rows->empty()) {
    ferrule::ferrobase::support::logger_for("ferrule::client::lid_pn")
        ->debug("LID-PN cache warm-up: no entries found in storage");
    co_return std::expected<void, LidPnError>{};
  }
  co_await lid_pn_cache::warm_up(pairs, *rows);
  co_return std::expected<void, LidPnError>{};
}

Task<std::expected<void, LidPnError>> LidPnMapping::warm_up_from_store() {
  co_return co_await lid_pn::warm_up_from_store(*deps_.pairs, *deps_.store);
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

Task<Jid> LidPnMapping::resolve_recipient_jid(Jid recipient) {
  bool lid_addressing = false;
  if (deps_.lid_addressing) {
    auto reading = deps_.lid_addressing();
    lid_addressing = co_await std::move(reading);
  }
  if (lid_addressing) co_return co_await resolve_lid_jid(std::move(recipient));
  Jid bare = recipient.to_bare();
  if (bare.server == JidServer::Lid) {
    auto other = co_await cached_counterpart_jid(bare);
    if (other) co_return std::move(*other);
  }
  co_return bare;
}

}  // namespace ferrule::client::lid_pn
