// commit_batch.cpp - the drain buffer, the batch commit and the end of the
// drain.
//
// Order inside one commit (each step only after the one before succeeded):
//   rows written -> message secrets -> Signal state (drain batches) ->
//   durable: flag committed -> hook -> rows deleted -> recent-message check
//   -> receipts -> event.
// Without an application hook the event is the hand-over (hand_over_hook.h):
//   ... durable -> recent-message check -> event -> rows deleted -> receipts.
// Anything that fails before "durable" returns false with nothing
// acknowledged, and a drain batch's entries go back to the buffer (also when
// the commit's task is dropped), so the next commit writes their rows again
// before it writes the Signal state that decrypted them.
#include "ferrule/src/message/commit_batch/commit_batch.h"

#include <openssl/sha.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/message/commit_batch/hand_over_hook.h"

namespace ferrule::message::commit_batch {

namespace {

namespace support = ferrule::ferrobase::support;
using ferrule::client::Client;
using ferrule::client::DrainCommit;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::PendingInboundEntry;
using ferrule::ferrobase::store_backend::PendingInboundKey;

/// Entries of one key hash compared byte for byte at most.
constexpr std::size_t kDuplicateVariants = 8;

std::shared_ptr<spdlog::logger> commit_log() {
  return support::logger_for("ferrule::message::commit_batch");
}

std::uint64_t encoded_length(const InboundEntry& entry) {
  return entry.message ? static_cast<std::uint64_t>(ferrule::ferroschema::encoded_len(*entry.message)) : 0;
}

/// The key two copies of one message share: chat, id, from-me and, in a
/// group or broadcast chat, the sender's bare address.
std::uint64_t message_key_hash(const MessageInfo& info) {
  std::string key = info.source.chat.to_string();
  key.push_back('\0');
  key += info.id;
  key.push_back(info.source.is_from_me ? '1' : '0');
  if (info.source.is_group) {
    key.push_back('\0');
    key += info.source.sender.to_bare_string();
  }
  return std::hash<std::string>{}(key);
}

/// Messages whose copies must never be taken for one another: their
/// content is encrypted per add-on, so equal bytes say nothing.
bool digest_exempt(const ferrule::ferroschema::Message& message) {
  return message.has_enc_reaction_message() || message.has_enc_comment_message() ||
         message.has_secret_encrypted_message();
}

ContentDigest digest_of(std::string_view encoding) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> full{};
  SHA256(reinterpret_cast<const unsigned char*>(encoding.data()), encoding.size(), full.data());
  ContentDigest digest{};
  std::copy_n(full.begin(), digest.size(), digest.begin());
  return digest;
}

/// Every message of a batch encoded back to back in one buffer.
struct Encodings {
  std::string buffer;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // offset, length

  [[nodiscard]] std::string_view of(std::size_t index) const {
    return std::string_view(buffer).substr(ranges[index].first, ranges[index].second);
  }
  static Encodings of_entries(const std::vector<InboundEntry>& entries) {
    Encodings out;
    out.ranges.reserve(entries.size());
    for (const auto& entry : entries) {
      const auto bytes = entry.message ? ferrule::ferroschema::encode_message(*entry.message) : std::string();
      if (out.buffer.empty()) out.buffer.reserve(bytes.size() * entries.size());
      out.ranges.emplace_back(out.buffer.size(), bytes.size());
      out.buffer += bytes;
    }
    return out;
  }
};

/// Puts a drain batch's entries back unless the commit reached durability;
/// also runs when the commit's task is dropped.
class RestoreGuard {
 public:
  RestoreGuard(std::shared_ptr<CommitBatch> batch, std::vector<InboundEntry> entries, CommitFlagPtr flag,
               std::function<void(std::vector<InboundEntry>, CommitFlagPtr)> restore)
      : batch_(std::move(batch)),
        entries_(std::move(entries)),
        flag_(std::move(flag)),
        restore_(std::move(restore)) {}
  RestoreGuard(const RestoreGuard&) = delete;
  RestoreGuard& operator=(const RestoreGuard&) = delete;
  ~RestoreGuard() {
    if (armed_ && restore_) restore_(std::move(entries_), std::move(flag_));
  }
  /// The batch is durable: its flag is committed and nothing goes back.
  void disarm() {
    armed_ = false;
    entries_.clear();
    if (flag_) static_cast<void>(flag_->settle(CommitFlag::kCommitted));
  }

 private:
  std::shared_ptr<CommitBatch> batch_;
  std::vector<InboundEntry> entries_;
  CommitFlagPtr flag_;
  std::function<void(std::vector<InboundEntry>, CommitFlagPtr)> restore_;
  bool armed_ = true;
};

support::Task<void> delayed_flush(std::weak_ptr<CommitBatch> weak,
                                  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                                  std::uint64_t epoch) {
  const auto slept = co_await runtime->sleep(CommitBatch::kDelayedFlush);
  if (slept == support::WaitOutcome::Cancelled) co_return;
  auto batch = weak.lock();
  if (!batch || batch->epoch() != epoch) co_return;
  auto finishing = batch->finish_drain(epoch, std::nullopt, false);
  static_cast<void>(co_await std::move(finishing));
}

/// Every kDelayedFlush while the live transition is deferred on
/// `generation`: one more drain commit. Holds only weak references while
/// it sleeps.
support::Task<void> retry_live_transition(std::weak_ptr<CommitBatch> weak, std::weak_ptr<Client> weak_client,
                                          std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                                          std::uint64_t generation) {
  while (true) {
    const auto slept = co_await runtime->sleep(CommitBatch::kDelayedFlush);
    if (slept == support::WaitOutcome::Cancelled) co_return;
    auto batch = weak.lock();
    auto client = weak_client.lock();
    if (!batch || !client) co_return;
    if (!batch->live_transition_deferred() || client->connection_generation() != generation) co_return;
    client.reset();
    auto finishing = batch->finish_drain(std::nullopt, generation, false);
    static_cast<void>(co_await std::move(finishing));
  }
}

}  // namespace

CommitBatch::CommitBatch(std::weak_ptr<Client> client, CommitHooks hooks)
    : client_(std::move(client)), hooks_(std::move(hooks)) {}

CommitBatch::~CommitBatch() = default;

std::shared_ptr<CommitBatch> CommitBatch::create(const std::shared_ptr<Client>& client, CommitHooks hooks) {
  auto batch = std::shared_ptr<CommitBatch>(new CommitBatch(client, std::move(hooks)));
  if (client) {
    client->message_permits().set_drain_active(true);
    // Received messages are never acknowledged before something durable
    // holds them: without an application hook, the pending-inbound rows do.
    HandOverHook::install_unless_set(*client);
  }
  return batch;
}

std::shared_ptr<CommitBatch> CommitBatch::install(const std::shared_ptr<Client>& client, CommitHooks hooks) {
  auto batch = create(client, std::move(hooks));
  if (client) client->set_inbound_drain(batch);
  return batch;
}

std::function<Task<void>(Duration)> CommitBatch::disconnect_step(std::weak_ptr<CommitBatch> batch) {
  return [batch = std::move(batch)](Duration limit) -> Task<void> {
    auto held = batch.lock();
    if (!held) co_return;
    auto committing = held->commit_on_teardown(limit);
    static_cast<void>(co_await std::move(committing));
  };
}

PushResult CommitBatch::push_drain_entry(InboundEntry entry, bool want_commit_flag) {
  const auto length = encoded_length(entry);
  const std::lock_guard lock(mutex_);
  encoded_bytes_ += length;
  entries_.push_back(std::move(entry));
  PushResult result;
  if (want_commit_flag) {
    if (!commit_flag_) commit_flag_ = std::make_shared<CommitFlag>();
    result.commit_flag = commit_flag_;
  }
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    result.schedule_flush = true;
    result.epoch = epoch_.load();
  }
  return result;
}

bool CommitBatch::drain_full() const {
  const std::lock_guard lock(mutex_);
  return entries_.size() >= kFullEntries || encoded_bytes_ >= kFullBytes;
}

void CommitBatch::start_delayed_flush(std::uint64_t epoch) {
  auto client = client_.lock();
  if (!client) return;
  client->runtime()->spawn(delayed_flush(weak_from_this(), client->runtime(), epoch),
                           "inbound delayed flush");
}

std::size_t CommitBatch::pending_entries() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t CommitBatch::buffered_receipts() const {
  const std::lock_guard lock(mutex_);
  return buffered_receipts_.size();
}

bool CommitBatch::has_pending() const {
  return pending_entries() > 0;
}

CommitBatch::Taken CommitBatch::take() {
  const std::lock_guard lock(mutex_);
  epoch_.fetch_add(1);
  encoded_bytes_ = 0;
  flush_scheduled_ = false;
  Taken taken;
  taken.entries = std::exchange(entries_, {});
  taken.flag = std::exchange(commit_flag_, nullptr);
  return taken;
}

void CommitBatch::restore(std::vector<InboundEntry> entries, CommitFlagPtr flag) {
  if (entries.empty()) return;
  std::size_t pending = 0;
  {
    const std::lock_guard lock(mutex_);
    for (auto& later : entries_) entries.push_back(std::move(later));
    entries_ = std::move(entries);
    encoded_bytes_ = 0;
    for (const auto& entry : entries_) encoded_bytes_ += encoded_length(entry);
    // The next push starts a new delayed flush; the epoch stays, so a flush
    // already scheduled for it still acts.
    flush_scheduled_ = false;
    if (flag) {
      if (!commit_flag_) {
        commit_flag_ = std::move(flag);
      } else if (commit_flag_ != flag) {
        static_cast<void>(flag->settle(CommitFlag::kAbandoned));
      }
    }
    pending = entries_.size();
  }
  commit_log()->warn(
      "Restored {} uncommitted inbound messages to the batch after a failed or cancelled commit", pending);
}

void CommitBatch::set_drain_mode(bool active) {
  drain_active_.store(active);
  if (auto client = client_.lock()) client->message_permits().set_drain_active(active);
}

void CommitBatch::send_receipts(std::vector<std::shared_ptr<const MessageInfo>> receipts) {
  if (receipts.empty()) return;
  receipts_sent_.fetch_add(receipts.size());
  if (hooks_.send_receipts) hooks_.send_receipts(std::move(receipts));
}

void CommitBatch::queue_receipts(const std::vector<InboundEntry>& entries) {
  std::vector<std::shared_ptr<const MessageInfo>> now;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& entry : entries) {
      if (!entry.info) continue;
      // During the offline delivery receipts wait for the drain's flush.
      if (drain_active_.load()) {
        buffered_receipts_.push_back(entry.info);
      } else {
        now.push_back(entry.info);
      }
    }
  }
  send_receipts(std::move(now));
}

void CommitBatch::flush_buffered_offline_receipts() {
  std::vector<std::shared_ptr<const MessageInfo>> receipts;
  {
    const std::lock_guard lock(mutex_);
    receipts = std::exchange(buffered_receipts_, {});
  }
  send_receipts(std::move(receipts));
  if (hooks_.flush_held_receipts) hooks_.flush_held_receipts();
}

void CommitBatch::drop_buffered_offline_receipts() {
  {
    const std::lock_guard lock(mutex_);
    buffered_receipts_.clear();
  }
  if (hooks_.drop_held_receipts) hooks_.drop_held_receipts();
}

Task<bool> CommitBatch::flush_signal_cache() {
  std::expected<void, std::string> flushed;
  if (hooks_.flush_signal) {
    auto flushing = hooks_.flush_signal();
    flushed = co_await std::move(flushing);
  } else if (auto client = client_.lock()) {
    auto flushing = client->write_signal_state();
    flushed = co_await std::move(flushing);
  } else {
    flushed = std::unexpected(std::string("the client is gone"));
  }
  if (!flushed) {
    commit_log()->error(
        "Failed to flush signal cache (commit_batch): {}; holding buffered receipts for redelivery",
        flushed.error());
    co_return false;
  }
  co_return true;
}

Task<bool> CommitBatch::commit(InboundBatch batch, CommitFlagPtr flag, bool drain_batch) {
  if (batch.empty()) co_return true;
  const auto self = shared_from_this();
  RestoreGuard guard(self, drain_batch ? *batch.entries : std::vector<InboundEntry>{}, flag,
                     [weak = weak_from_this()](std::vector<InboundEntry> entries, CommitFlagPtr back) {
                       if (auto owner = weak.lock()) owner->restore(std::move(entries), std::move(back));
                     });
  auto client = client_.lock();
  if (!client) co_return false;
  const auto& all = *batch.entries;
  const bool recent_enabled = static_cast<bool>(hooks_.check_recent_message);
  // Without an application hook the batch is kept by handing its event to
  // the subscribers; its rows are written all the same, so a message is
  // never acknowledged before something durable holds it.
  const auto hook = client->inbound_durability_hook();
  const bool hand_over = HandOverHook::hands_over(hook.get());

  // One encoding per message: the rows, the duplicate pass and the digests
  // read it.
  const Encodings encodings = Encodings::of_entries(all);

  // Duplicates within the batch: same key and byte-identical encoding.
  std::vector<std::size_t> kept;
  kept.reserve(all.size());
  if (recent_enabled && all.size() > 1) {
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].info) {
        kept.push_back(i);
        continue;
      }
      auto& group = groups[message_key_hash(*all[i].info)];
      bool duplicate = false;
      if (group.size() < kDuplicateVariants) {
        duplicate = std::any_of(group.begin(), group.end(), [&](std::size_t earlier) {
          return encodings.of(earlier) == encodings.of(i);
        });
        if (!duplicate) group.push_back(i);
      }
      if (!duplicate) kept.push_back(i);
    }
    duplicates_dropped_.fetch_add(all.size() - kept.size());
  } else {
    for (std::size_t i = 0; i < all.size(); ++i) kept.push_back(i);
  }
  InboundBatch kept_batch = batch;
  if (kept.size() != all.size()) {
    std::vector<InboundEntry> list;
    list.reserve(kept.size());
    for (const auto i : kept) list.push_back(all[i]);
    kept_batch = InboundBatch::of(std::move(list));
  }

  std::vector<PendingInboundKey> row_keys;
  {
    const auto store = client->store();
    std::vector<PendingInboundEntry> rows;
    rows.reserve(kept.size());
    for (const auto i : kept) {
      if (!all[i].info) continue;
      const auto bytes = encodings.of(i);
      rows.push_back({all[i].info->source.chat.to_string(), all[i].info->source.sender.to_string(),
                      all[i].info->id, Bytes(bytes.begin(), bytes.end())});
    }
    for (const auto& entry : all) {
      if (entry.info)
        row_keys.push_back(
            {entry.info->source.chat.to_string(), entry.info->source.sender.to_string(), entry.info->id});
    }
    std::optional<support::AsyncHold> held;
    if (drain_batch) {
      auto hold = co_await commit_lock_.lock();
      held.emplace(std::move(hold));
    }
    std::expected<void, std::string> written;
    if (!store) {
      written = std::unexpected(std::string("no store to buffer into"));
    } else {
      auto writing = store->store_pending_inbound_batch(std::move(rows));
      auto outcome = co_await std::move(writing);
      if (!outcome) written = std::unexpected(outcome.error().to_string());
    }
    held.reset();
    if (!written) {
      commit_log()->error("Failed to buffer inbound batch of {}; suppressing acks for redelivery: {}",
                          all.size(), written.error());
      co_return false;
    }
  }

  std::function<Task<std::expected<void, std::string>>(const InboundBatch&)> persist;
  {
    const std::lock_guard lock(mutex_);
    persist = hooks_.persist_batch_secrets;
  }
  if (persist) {
    auto persisting = persist(kept_batch);
    const auto persisted = co_await std::move(persisting);
    if (!persisted) {
      commit_log()->error(
          "Failed to store the message secrets of inbound batch of {}; suppressing acks for redelivery: {}",
          all.size(), persisted.error());
      co_return false;
    }
  }
  if (drain_batch) {
    auto flushing = flush_signal_cache();
    const bool flushed = co_await std::move(flushing);
    if (!flushed) co_return false;
  }
  // Durable from here on: nothing goes back to the buffer.
  guard.disarm();

  // The recent-message check and the event: messages the cache has seen
  // already are not published.
  std::vector<CommitFlagPtr> completions;
  const auto publish = [&](bool hook_committed) {
    std::vector<ferrule::events::ReceivedMessage> published;
    published.reserve(kept.size());
    for (const auto i : kept) {
      const auto& entry = all[i];
      if (recent_enabled && entry.message && entry.info) {
        std::optional<ContentDigest> digest;
        if (!digest_exempt(*entry.message)) digest = digest_of(encodings.of(i));
        const auto check = hooks_.check_recent_message(entry, digest, hook_committed);
        if (check.completion) completions.push_back(check.completion);
        if (check.seen) {
          duplicates_dropped_.fetch_add(1);
          continue;
        }
      }
      published.push_back({entry.message, entry.info});
    }
    if (published.empty()) return;
    if (const auto& bus = client->events()) {
      bus->dispatch(ferrule::events::Message{std::move(published), drain_batch, hook_committed});
    }
  };

  bool hook_committed = false;
  if (hand_over) {
    // The hand-over: the subscribers take the batch while its rows still
    // hold it.
    publish(false);
  } else {
    auto committing = hook->commit(client, kept_batch);
    const auto committed = co_await std::move(committing);
    if (!committed) {
      commit_log()->warn(
          "Inbound durability hook failed for batch of {}; suppressing acks for redelivery: {}", kept.size(),
          committed.error());
      co_return true;
    }
    hook_committed = true;
  }
  const auto key_count = row_keys.size();
  if (const auto store = client->store()) {
    auto deleting = store->delete_pending_inbound_batch(std::move(row_keys));
    const auto deleted = co_await std::move(deleting);
    if (!deleted) {
      commit_log()->debug("Failed to clear {} buffered inbound messages: {}", key_count,
                          deleted.error().to_string());
    }
  }

  queue_receipts(all);
  if (drain_batch) flush_buffered_offline_receipts();
  if (!hand_over) publish(hook_committed);
  for (const auto& completion : completions) static_cast<void>(completion->settle(CommitFlag::kCommitted));
  co_return true;
}

Task<bool> CommitBatch::finish_drain(std::optional<std::uint64_t> drain_token,
                                     std::optional<std::uint64_t> generation, bool end_of_drain) {
  const auto self = shared_from_this();
  auto client = client_.lock();
  if (!client) co_return false;
  // No message is processed while the buffer is taken and committed: the
  // Signal state written with the batch is exactly the batch's.
  auto acquiring = client->message_permits().acquire_all(kPermitLimit);
  auto permits = co_await std::move(acquiring);
  bool result = false;
  bool was_draining = drain_active_.load();
  if (!permits) {
    commit_log()->warn("Drain commit postponed: {}", permits.error().message());
  } else {
    if (generation && *generation != client->connection_generation()) co_return true;
    if (drain_token && *drain_token != epoch_.load()) co_return true;
    was_draining = drain_active_.load();
    auto taken = take();
    if (!taken.entries.empty()) {
      auto committing = commit(InboundBatch::of(std::move(taken.entries)), std::move(taken.flag), true);
      result = co_await std::move(committing);
    } else {
      auto flushing = flush_signal_cache();
      result = co_await std::move(flushing);
    }
  }
  if (generation && *generation != client->connection_generation()) co_return result;
  if (result) {
    flush_buffered_offline_receipts();
    if (end_of_drain) {
      live_transition_deferred_.store(false);
      set_drain_mode(false);
    } else if (was_draining && live_transition_deferred_.load()) {
      complete_live_transition();
    }
  } else if (end_of_drain && was_draining) {
    live_transition_deferred_.store(true);
    start_retry(client->connection_generation());
    commit_log()->warn(
        "End-of-drain commit failed; staying in drain mode (single permit) until a durable flush completes "
        "the live "
        "transition");
  }
  co_return result;
}

void CommitBatch::start_retry(std::uint64_t generation) {
  auto client = client_.lock();
  if (!client) return;
  client->runtime()->spawn(retry_live_transition(weak_from_this(), client_, client->runtime(), generation),
                           "inbound drain retry");
}

void CommitBatch::complete_live_transition() {
  flush_buffered_offline_receipts();
  live_transition_deferred_.store(false);
  set_drain_mode(false);
  if (auto client = client_.lock()) client->offline_sync_done_event().notify_all();
  commit_log()->info("Deferred drain-to-live transition completed after a durable flush");
}

Task<bool> CommitBatch::commit_on_teardown(Duration limit) {
  const auto self = shared_from_this();
  auto client = client_.lock();
  if (!client) co_return false;
  auto finishing = finish_drain(std::nullopt, std::nullopt, false);
  auto finished =
      co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), limit, std::move(finishing));
  if (!finished) {
    commit_log()->warn(
        "Timed out committing the inbound drain batch during teardown; leaving entries for redelivery");
    co_return false;
  }
  co_return *finished;
}

Task<DrainCommit> CommitBatch::commit_pending() {
  const auto self = shared_from_this();
  auto taken = take();
  if (taken.entries.empty()) co_return DrainCommit::Empty;
  auto committing = commit(InboundBatch::of(std::move(taken.entries)), std::move(taken.flag), true);
  const bool durable = co_await std::move(committing);
  co_return durable ? DrainCommit::Committed : DrainCommit::NotCommitted;
}

bool CommitBatch::drop_uncommitted() {
  auto taken = take();
  if (taken.flag) static_cast<void>(taken.flag->settle(CommitFlag::kAbandoned));
  if (!taken.entries.empty()) {
    commit_log()->debug("Dropping {} uncommitted inbound messages; the server will redeliver them",
                        taken.entries.size());
  }
  live_transition_deferred_.store(false);
  set_drain_mode(true);
  return !taken.entries.empty();
}

void CommitBatch::drop_pending() {
  auto taken = take();
  if (taken.flag) static_cast<void>(taken.flag->settle(CommitFlag::kAbandoned));
  if (!taken.entries.empty()) {
    commit_log()->warn(
        "Dropping {} uncommitted inbound messages on forced drain exit; the server will redeliver them",
        taken.entries.size());
  }
  live_transition_deferred_.store(false);
  set_drain_mode(false);
}

Task<bool> CommitBatch::commit_on_teardown(std::shared_ptr<Client> client, Duration limit) {
  static_cast<void>(client);
  auto committing = commit_on_teardown(limit);
  co_return co_await std::move(committing);
}

std::shared_ptr<CommitBatch> CommitBatch::of(const Client& client) {
  return std::dynamic_pointer_cast<CommitBatch>(client.inbound_drain());
}

void CommitBatch::set_persist_batch_secrets(
    std::function<Task<std::expected<void, std::string>>(const InboundBatch&)> persist) {
  const std::lock_guard lock(mutex_);
  hooks_.persist_batch_secrets = std::move(persist);
}

Task<bool> CommitBatch::finish_drain(std::shared_ptr<Client> client, FinishRequest request) {
  static_cast<void>(client);
  auto finishing = finish_drain(request.drain_token, request.generation, request.end_of_drain);
  co_return co_await std::move(finishing);
}

}  // namespace ferrule::message::commit_batch
