#include "ferrule/src/history_sync/process_history_sync.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/history_sync/scan_job.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::history_sync {
namespace {

namespace core = ferrule::ferrobase::history_sync;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

std::shared_ptr<spdlog::logger> log() {
  return ferrule::ferrobase::support::logger_for("ferrule::history_sync");
}

/// Running: the run loop owns the client and it is not ending the
/// connection on purpose.
bool is_running(const ferrule::client::Client& client) {
  return client.is_running() && !client.expected_disconnect();
}
bool is_connected(const ferrule::client::Client& client) {
  return is_running(client) && client.is_connected();
}

std::int64_t to_signed(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, kMax));
}

std::string_view policy_name(core::MsgSecretPolicy policy) {
  switch (policy) {
    case core::MsgSecretPolicy::Managed:
      return "Managed";
    case core::MsgSecretPolicy::BotOnly:
      return "BotOnly";
    case core::MsgSecretPolicy::Full:
      return "Full";
    case core::MsgSecretPolicy::Disabled:
      return "Disabled";
  }
  return "Unknown";
}

/// What the scan gave: a summary or its error, with the sink's entries;
/// none when the blocking job ended without a result.
using ScanOutcome = std::optional<core::ScanJobResult>;

Task<ScanOutcome> scan(const ClientPtr& client, SharedBytes blob, std::optional<std::string> own_user,
                       core::HistoryMsgSecretSink sink, const core::ScanLimits& limits) {
  if (blob.size() < core::kBlockingScanThreshold) {
    core::ScanJobResult result{core::scan_blob(std::move(blob), std::move(own_user), sink, limits), {}};
    result.entries = std::move(sink).into_entries();
    co_return ScanOutcome(std::move(result));
  }
  const auto runtime = client->runtime();
  auto ends = ferrule::ferrobase::runtime::make_one_shot<core::ScanJobResult>(runtime->executor());
  auto answer = std::move(ends.second);
  runtime->submit_blocking([job = core::HistoryScanJob{std::move(sink), std::move(own_user), std::move(blob),
                                                       std::move(ends.first), limits}]() mutable {
    core::run_scan_job(std::move(job));
  });
  auto waiting = answer.wait();
  static_cast<void>(co_await std::move(waiting));
  co_return answer.take();
}

/// The key a trusted-contact token is stored under: the LID user.
Task<std::string> token_key(const ClientPtr& client, const HistorySyncServices& services, const Jid& jid) {
  std::string user(jid.user.view());
  if (jid.server == JidServer::Lid) co_return user;
  if (services.lid_for_phone) {
    auto looking = services.lid_for_phone(client, user);
    auto lid = co_await std::move(looking);
    if (lid) co_return std::move(*lid);
  }
  co_return user;
}

Task<void> store_tokens(const ClientPtr& client, const HistorySyncServices& services,
                        std::vector<core::HistoryTcToken> tokens) {
  const auto& store = client->store();
  if (!store || tokens.empty()) co_return;
  const auto token_log = ferrule::ferrobase::support::logger_for("Client/TcToken");
  for (auto& entry : tokens) {
    auto parsed = Jid::parse(entry.jid);
    if (!parsed) continue;
    auto keying = token_key(client, services, *parsed);
    const std::string key = co_await std::move(keying);
    const std::string shown = ferrule::handlers::redacted_jid(*parsed);
    auto storing =
        store->store_received_tc_token(key, std::move(entry.token), to_signed(entry.token_timestamp));
    auto stored = co_await std::move(storing);
    if (!stored) {
      token_log->warn("Failed to store history sync tctoken for {}: {}", shown, stored.error().message());
      continue;
    }
    if (entry.sender_timestamp) {
      auto updating = store->update_tc_token_sender_timestamp(key, to_signed(*entry.sender_timestamp));
      auto updated = co_await std::move(updating);
      if (!updated) {
        token_log->warn("Failed to record history sync sender_timestamp for {}: {}", shown,
                        updated.error().message());
      }
    }
    token_log->debug("Stored tctoken from history sync for {} (t={})", shown, entry.token_timestamp);
  }
}

Task<void> store_secrets(const ClientPtr& client, const HistorySyncSettings& settings,
                         std::vector<core::SecretEntry> entries) {
  const auto secret_log = ferrule::ferrobase::support::logger_for("Client/MsgSecret");
  if (!settings.seed_msg_secrets_from_history) {
    secret_log->debug("Skipping history-sync msg_secret seed (seed_msg_secrets_from_history = false)");
    co_return;
  }
  const auto policy = client->msg_secret_policy();
  if (policy == core::MsgSecretPolicy::Disabled) {
    secret_log->debug("Skipping history-sync msg_secret seed (policy = {})", policy_name(policy));
    co_return;
  }
  if (entries.empty() || !client->store()) co_return;
  std::vector<ferrule::ferrobase::store_backend::MessageSecretEntry> rows;
  rows.reserve(entries.size());
  for (auto& entry : entries) {
    ferrule::ferrobase::store_backend::MessageSecretEntry row;
    if (entry.chat) row.chat = *entry.chat;
    if (entry.sender) row.sender = *entry.sender;
    row.msg_id = std::move(entry.msg_id);
    std::copy(entry.secret.begin(), entry.secret.end(), row.secret.begin());
    row.message_ts = entry.message_ts;
    row.expires_at = entry.expires_at;
    rows.push_back(std::move(row));
  }
  auto putting = client->store()->put_msg_secrets(std::move(rows));
  auto put = co_await std::move(putting);
  if (!put) log()->warn("failed to persist history-sync messageSecrets: {}", put.error().message());
}

}  // namespace

std::uint64_t download_size_hint(const HistorySyncNotice& notice) noexcept {
  return std::min(notice.file_length.value_or(0), kMaxHistoryBlobLength);
}

Task<void> process_history_sync_task(ClientPtr client, HistorySyncTask task, SyncSizeHandle& size) {
  if (!client) co_return;
  const auto queue = client->history_sync_queue();
  if (queue) {
    auto running =
        process_history_sync_task(client, std::move(task), size, queue->settings(), queue->services());
    co_await std::move(running);
    co_return;
  }
  const HistorySyncSettings settings;
  const HistorySyncServices services = default_services();
  auto running = process_history_sync_task(client, std::move(task), size, settings, services);
  co_await std::move(running);
}

Task<void> process_history_sync_task(ClientPtr client, HistorySyncTask task, SyncSizeHandle& size,
                                     const HistorySyncSettings& settings,
                                     const HistorySyncServices& services) {
  if (!client) co_return;
  const std::string& id = task.message_id;
  auto& notice = task.notification;
  if (!is_running(*client)) {
    log()->debug("Aborting history sync {} before processing", id);
    co_return;
  }
  log()->info("Processing history sync for message {} (Size: {}, Type: {})", id,
              notice.file_length.value_or(0), sync_type_debug(notice.sync_type));

  // The blob: inline, or from the media hosts.
  SharedBytes blob;
  if (task.inline_payload) {
    log()->info("Found inline history sync payload ({} bytes). Using directly.", task.inline_payload->size());
    blob = std::move(*task.inline_payload);
  } else {
    log()->info("Downloading external history sync blob...");
    if (!is_connected(*client)) {
      log()->debug("Aborting history sync {} before blob download: client disconnected", id);
      co_return;
    }
    if (!services.download) {
      log()->error("Failed to download history sync blob: {}", "no media download is available");
      co_return;
    }
    auto downloading = services.download(client, notice, download_size_hint(notice));
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) {
      if (is_running(*client)) {
        log()->error("Failed to download history sync blob: {}", downloaded.error());
      } else {
        log()->debug("History sync blob download aborted during shutdown: {}", downloaded.error());
      }
      co_return;
    }
    log()->info("Successfully downloaded history sync blob.");
    blob = SharedBytes(std::move(*downloaded));
  }
  size.resize(blob.size());

  // The scan, with the own identities of a snapshot of the device record.
  const auto& persistence = client->persistence();
  const auto device = persistence ? persistence->device_snapshot() : nullptr;
  std::optional<std::string> own_user;
  std::optional<Jid> own_pn;
  std::optional<Jid> own_lid;
  if (device && device->pn) {
    own_user = std::string(device->pn->user.view());
    own_pn = device->pn->to_bare();
  }
  if (device && device->lid) own_lid = device->lid->to_bare();
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(client->clock()->system_now().time_since_epoch())
          .count();
  core::HistoryMsgSecretSink sink(client->msg_secret_policy(), settings.seed_msg_secrets_from_history,
                                  now_ms / 1000, settings.msg_secret_retention, own_pn, own_lid);
  auto scanning = scan(client, std::move(blob), std::move(own_user), std::move(sink), settings.scan_limits);
  auto outcome = co_await std::move(scanning);

  if (!is_running(*client)) {
    log()->debug("Aborting history sync {} after parse during shutdown", id);
    co_return;
  }
  if (!outcome) {
    log()->error("History sync blocking task was cancelled");
    co_return;
  }
  if (!outcome->summary) {
    log()->error("Failed to process HistorySync data: {}", outcome->summary.error().debug());
    // The blob itself is unusable: confirm it so the phone does not offer
    // the same chunk again.
    if (services.send_receipt) {
      auto confirming = services.send_receipt(client, id, "hist_sync");
      co_await std::move(confirming);
    }
    co_return;
  }
  auto& summary = *outcome->summary;
  log()->info("Successfully processed HistorySync (message {}); {} conversations", id,
              summary.conversation_count);

  // What the protocol client needs, each awaited until stored.
  if (summary.own_push_name && services.set_push_name) {
    log()->info("Updating own push name from history sync");
    auto naming = services.set_push_name(client, std::move(*summary.own_push_name));
    co_await std::move(naming);
  }
  if (summary.nct_salt && persistence) {
    log()->info("History sync provided NCT salt ({} bytes); applying as backfill only",
                summary.nct_salt->size());
    std::vector<ferrule::ferrobase::store::device::DeviceCommand> commands;
    commands.emplace_back(ferrule::ferrobase::store::device::BackfillNctSalt{std::move(*summary.nct_salt)});
    auto committing = persistence->commit_device(std::move(commands));
    auto committed = co_await std::move(committing);
    if (!committed)
      log()->warn("Failed to store the NCT salt from history sync: {}", committed.error().message());
  }
  if (!summary.lid_pn_mappings.empty()) {
    std::vector<HistoryLidPnPair> pairs;
    pairs.reserve(summary.lid_pn_mappings.size());
    for (const auto& entry : summary.lid_pn_mappings) {
      pairs.push_back({std::string(entry.lid.view()), std::string(entry.pn.view())});
    }
    log()->info("History sync provided {} PN-LID mappings; learning", pairs.size());
    if (services.add_mappings) {
      auto learning = services.add_mappings(client, std::move(pairs));
      co_await std::move(learning);
    } else {
      log()->debug("No LID mapping is installed; the history's PN-LID mappings are not learned");
    }
  }
  auto tokens = store_tokens(client, services, std::move(summary.tc_tokens));
  co_await std::move(tokens);
  auto secrets = store_secrets(client, settings, std::move(outcome->entries));
  co_await std::move(secrets);
  // The push name went to the record without a save: save it now.
  if (persistence && persistence->is_dirty()) {
    auto flushing = persistence->flush();
    auto flushed = co_await std::move(flushing);
    if (!flushed)
      log()->warn("Failed to save the device record after history sync: {}", flushed.error().message());
  }

  if (const auto& events = client->events()) {
    ferrule::events::HistorySync event;
    event.peer_data_request_session_id = std::move(notice.peer_data_request_session_id);
    event.chunk_order = notice.chunk_order;
    event.progress = notice.progress;
    event.compressed_blob = std::move(summary.blob);
    event.decompressed_size = summary.decompressed_size;
    event.sync_type = notice.sync_type ? static_cast<std::uint32_t>(*notice.sync_type) : 0;
    events->dispatch(ferrule::events::ClientEvent(std::move(event)));
  }
  // Only now, with every effect stored, does the phone learn that the
  // chunk arrived.
  if (services.send_receipt) {
    auto confirming = services.send_receipt(client, id, "hist_sync");
    co_await std::move(confirming);
  }
}

}  // namespace ferrule::history_sync
