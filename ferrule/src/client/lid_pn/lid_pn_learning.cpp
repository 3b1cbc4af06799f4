// lid_pn_learning.cpp - pairs learned from stanzas, batches and the phone's
// migration sync: the decision under the mapping lock, then persistence and
// migration in background tasks, and the usync reconcile of doubtful claims.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <set>
#include <unordered_map>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

namespace ferrule::client::lid_pn {

namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::LidPnMappingEntry;

constexpr std::string_view kLearnTarget = "ferrule::client::lid_pn";

auto learn_log() { return ferrule::ferrobase::support::logger_for(kLearnTarget); }

std::string learn_redacted(std::string_view value) {
  return fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(value));
}

LidPnMappingEntry row_of(const LidPnEntry& entry) {
  return LidPnMappingEntry{*entry.lid, *entry.phone_number, entry.created_at,
                           std::string(ferrule::cache::to_text(entry.learning_source)), entry.created_at};
}

Task<void> persist_task(std::shared_ptr<LidPnMapping> self, LidPnEntry entry, bool migrate) {
  auto persisting = self->persist_and_migrate(std::move(entry), migrate);
  auto persisted = co_await std::move(persisting);
  if (!persisted) learn_log()->warn("Background LID-PN persist failed: {}", persisted.error().message());
}

Task<void> persist_batch_task(std::shared_ptr<LidPnMapping> self, std::vector<LidPnEntry> entries,
                              std::vector<bool> flags) {
  auto persisting = self->persist_batch(entries);
  auto rows = co_await std::move(persisting);
  if (!rows) {
    learn_log()->warn("Background LID-PN batch persist failed: {}", rows.error().message());
    co_return;
  }
  // The rows written are the entries still current, in the entries' order:
  // each keeps the flag of its entry.
  std::vector<bool> row_flags;
  row_flags.reserve(rows->size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < entries.size() && next < rows->size(); ++i) {
    if (*entries[i].lid != (*rows)[next].lid || *entries[i].phone_number != (*rows)[next].phone_number) continue;
    row_flags.push_back(i < flags.size() && flags[i]);
    ++next;
  }
  auto migrating = self->migrate_batch(std::move(*rows), std::move(row_flags));
  co_await std::move(migrating);
}

Task<void> migrate_batch_task(std::shared_ptr<LidPnMapping> self, std::vector<LidPnMappingEntry> rows,
                              std::vector<bool> flags) {
  auto migrating = self->migrate_batch(std::move(rows), std::move(flags));
  co_await std::move(migrating);
}

Task<void> reconcile_task(std::shared_ptr<LidPnMapping> self, std::vector<std::string> phones) {
  std::vector<Jid> jids;
  jids.reserve(phones.size());
  for (const auto& phone : phones) {
    Jid jid;
    jid.user = CompactText(phone);
    jid.server = JidServer::Pn;
    jids.push_back(std::move(jid));
  }
  auto reconciling = self->reconcile_by_usync(std::move(jids));
  co_await std::move(reconciling);
}

}  // namespace

void LidPnMapping::start_reconcile(std::vector<std::string> phones) {
  if (phones.empty()) return;
  if (deps_.start_reconcile) {
    deps_.start_reconcile(std::move(phones));
    return;
  }
  auto self = weak_from_this().lock();
  if (!self || !deps_.spawn) {
    learn_log()->debug("LID reconcile of {} numbers not started: no runtime", phones.size());
    return;
  }
  deps_.spawn(reconcile_task(std::move(self), std::move(phones)), "lid reconcile");
}

Task<void> LidPnMapping::learn_from_message(std::string lid, std::string phone, LearningSource source,
                                            bool in_memory_only) {
  const bool settled = co_await is_settled_pair(phone, lid);
  if (settled) co_return;
  MappingUpdate update;
  {
    auto hold = co_await deps_.pairs->lock();
    update = co_await update_cache_entry(lid, phone, source);
  }
  switch (update.change) {
    case MappingUpdate::Change::None:
      co_return;
    case MappingUpdate::Change::Refused:
      start_reconcile(std::vector<std::string>{std::move(phone)});
      co_return;
    case MappingUpdate::Change::Written:
      break;
  }
  if (in_memory_only) co_return;
  auto self = weak_from_this().lock();
  if (!self || !deps_.spawn) {
    learn_log()->debug("LID-PN persist of {} not started: no runtime", learn_redacted(lid));
    co_return;
  }
  deps_.spawn(persist_task(std::move(self), std::move(update.entry), update.migrate), "lid-pn persist");
}

Task<BatchUpdate> LidPnMapping::upsert_batch_locked(std::vector<LidPnPair> pairs, LearningSource source) {
  // One decision per phone number: the last pair named for it wins.
  std::unordered_map<std::string, std::string> by_phone;
  by_phone.reserve(pairs.size());
  for (auto& pair : pairs) {
    if (pair.lid.empty() || pair.phone.empty()) continue;
    by_phone.insert_or_assign(std::move(pair.phone), std::move(pair.lid));
  }
  BatchUpdate out;
  for (auto& [phone, lid] : by_phone) {
    auto deciding = update_cache_entry(lid, phone, source);
    auto update = co_await std::move(deciding);
    switch (update.change) {
      case MappingUpdate::Change::Written:
        out.applied.push_back(std::move(update.entry));
        out.migrate.push_back(update.migrate);
        break;
      case MappingUpdate::Change::Refused:
        out.deferred.push_back(phone);
        break;
      case MappingUpdate::Change::None:
        break;
    }
  }
  co_return out;
}

Task<BatchUpdate> LidPnMapping::upsert_batch(std::vector<LidPnPair> pairs, LearningSource source) {
  auto hold = co_await deps_.pairs->lock();
  auto deciding = upsert_batch_locked(std::move(pairs), source);
  co_return co_await std::move(deciding);
}

Task<void> LidPnMapping::add_mappings(std::vector<LidPnPair> pairs, LearningSource source, bool in_memory_only) {
  auto deciding = upsert_batch(std::move(pairs), source);
  auto outcome = co_await std::move(deciding);
  start_batch_work(std::move(outcome), in_memory_only);
}

void LidPnMapping::start_batch_work(BatchUpdate outcome, bool in_memory_only) {
  start_reconcile(std::move(outcome.deferred));
  if (in_memory_only || outcome.applied.empty()) return;
  auto self = weak_from_this().lock();
  if (!self || !deps_.spawn) {
    learn_log()->debug("LID-PN batch persist of {} pairs not started: no runtime", outcome.applied.size());
    return;
  }
  deps_.spawn(persist_batch_task(std::move(self), std::move(outcome.applied), std::move(outcome.migrate)),
              "lid-pn batch persist");
}

void LidPnMapping::start_migrate_batch(std::vector<LidPnMappingEntry> rows, std::vector<bool> flags) {
  auto self = weak_from_this().lock();
  if (!self || !deps_.spawn) {
    learn_log()->debug("LID-PN batch migration of {} rows not started: no runtime", rows.size());
    return;
  }
  deps_.spawn(migrate_batch_task(std::move(self), std::move(rows), std::move(flags)), "lid-pn batch migration");
}

Task<std::expected<std::vector<LidPnMappingEntry>, LidPnError>> LidPnMapping::persist_batch(
    std::vector<LidPnEntry> entries) {
  using Result = std::expected<std::vector<LidPnMappingEntry>, LidPnError>;
  std::vector<LidPnMappingEntry> rows;
  std::vector<const LidPnEntry*> written;
  rows.reserve(entries.size());
  auto hold = co_await persist_lock_.lock();
  for (const auto& entry : entries) {
    // As for a single pair: a pair no longer current for its LID is not
    // written over the newer one's row.
    const auto current = co_await ferrule::cache::lid_pn_cache::entry_for_lid(*deps_.pairs, *entry.lid);
    if (current && (*current->phone_number != *entry.phone_number || current->created_at > entry.created_at)) {
      continue;
    }
    rows.push_back(row_of(entry));
    written.push_back(&entry);
  }
  if (rows.empty()) co_return Result(std::move(rows));
  auto stored = co_await deps_.store->put_lid_mappings(rows);
  if (!stored) co_return std::unexpected(LidPnError::persist_batch(std::move(stored.error())));
  for (const auto* entry : written) co_await deps_.pairs->mark_persisted(*entry->phone_number, entry->lid);
  co_return Result(std::move(rows));
}

Task<void> LidPnMapping::migrate_batch(std::vector<LidPnMappingEntry> rows, std::vector<bool> flags) {
  auto& store = *deps_.store;
  const std::size_t count = std::min(rows.size(), flags.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    const std::string phone = rows[i].phone_number;
    const std::string lid = rows[i].lid;
    co_await migrate_device_registry(phone, lid);
    (void)co_await migrate_signal_state(phone, lid);

    auto token = co_await store.get_tc_token(phone);
    if (!token) {
      learn_log()->warn("tc token migration: reading PN-keyed token failed: {}", token.error().message());
      continue;
    }
    if (!*token) continue;
    // The token and its time move; the sender time stays with the old key.
    auto written = co_await store.store_received_tc_token(lid, (*token)->token, (*token)->token_timestamp);
    if (!written) {
      learn_log()->warn("tc token migration: writing LID-keyed token failed: {}", written.error().message());
      continue;
    }
    auto dropped = co_await store.delete_tc_token(phone);
    if (!dropped) learn_log()->warn("tc token migration: dropping PN-keyed token failed: {}", dropped.error().message());
  }
}

Task<void> LidPnMapping::reconcile_by_usync(std::vector<Jid> phones) {
  if (phones.empty()) co_return;
  if (!deps_.query_lids) {
    learn_log()->debug("LID reconcile usync query failed: {}", "no usync query available");
    co_return;
  }
  std::set<std::string, std::less<>> asked;
  for (const auto& jid : phones) asked.insert(jid.user.str());
  auto querying = deps_.query_lids(std::move(phones));
  auto answer = co_await std::move(querying);
  if (!answer) {
    learn_log()->debug("LID reconcile usync query failed: {}", answer.error());
    co_return;
  }
  for (auto& pair : *answer) {
    // Only the numbers asked about are learned from the answer.
    if (pair.lid.empty() || !asked.contains(pair.phone)) continue;
    auto adding = add_mapping(pair.lid, pair.phone, LearningSource::Usync);
    auto added = co_await std::move(adding);
    if (!added) {
      learn_log()->warn("LID reconcile persist failed for {} -> {}: {}", learn_redacted(pair.phone), learn_redacted(pair.lid),
                  added.error().message());
    }
  }
}

Task<bool> LidPnMapping::learn_from_migration_sync(Jid sender, std::vector<LidPnPair> pairs, LearningSource source) {
  // The phone's sync speaks for the account: its sender must be one of the
  // account's own devices by user and server, directly or through the
  // sender's cached other form. The same digits on another server are
  // another user.
  bool own = deps_.is_own_jid && deps_.is_own_jid(sender);
  if (!own && deps_.is_own_jid) {
    const auto other = co_await cached_counterpart_jid(sender);
    own = other && deps_.is_own_jid(*other);
  }
  if (!own) {
    learn_log()->warn("Ignoring LID migration sync from {}: not the own account", learn_redacted(sender.to_string()));
    co_return false;
  }
  auto deciding = upsert_batch(std::move(pairs), source);
  auto outcome = co_await std::move(deciding);
  start_batch_work(std::move(outcome), false);
  co_return true;
}

}  // namespace ferrule::client::lid_pn
