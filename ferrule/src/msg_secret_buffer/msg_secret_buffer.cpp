#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::msg_secret_buffer {

namespace {

using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::store_backend::MessageSecretEntry;
using ferrule::ferrobase::support::WaitOutcome;

const std::shared_ptr<spdlog::logger>& buffer_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::msg_secret_buffer");
  return logger;
}

const std::string& text_or_empty(const std::shared_ptr<const std::string>& text) {
  static const std::string kEmpty;
  return text ? *text : kEmpty;
}

MessageSecretEntry to_row(const SecretEntry& entry) {
  MessageSecretEntry row;
  row.chat = text_or_empty(entry.chat);
  row.sender = text_or_empty(entry.sender);
  row.msg_id = entry.msg_id;
  row.secret = entry.secret;
  row.message_ts = entry.message_ts;
  row.expires_at = entry.expires_at;
  return row;
}

ferrule::ferrobase::support::SipKey random_sip_key() {
  std::array<std::uint8_t, 16> bytes{};
  ferrule::ferrobase::libsignal::core::OsRandom().fill(bytes.data(), bytes.size());
  ferrule::ferrobase::support::SipKey key;
  for (std::size_t i = 0; i < 8; ++i) {
    key.k0 |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    key.k1 |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
  }
  return key;
}

/// How one batch ended.
enum class BatchOutcome : std::uint8_t { Written, Empty, Failed };

}  // namespace

// [SECTION] records and merge

SecretRecord::~SecretRecord() {
  ferrule::ferrobase::libsignal::core::secure_wipe(entry_.secret.data(), entry_.secret.size());
}

SecretEntry merge_entries(const SecretEntry& older, const SecretEntry& newer) {
  SecretEntry merged = newer;
  merged.expires_at = (older.expires_at == 0 || newer.expires_at == 0) ? 0 : std::max(older.expires_at, newer.expires_at);
  merged.message_ts = std::max(older.message_ts, newer.message_ts);
  return merged;
}

std::size_t MsgSecretBuffer::KeyHash::operator()(const Key& key) const noexcept {
  ferrule::ferrobase::support::SipHasher<1, 3> hasher(sip);
  hasher.write(key.chat);
  hasher.write_byte(0xFF);
  hasher.write(key.sender);
  hasher.write_byte(0xFF);
  hasher.write(key.msg_id);
  return static_cast<std::size_t>(hasher.finish());
}

// [SECTION] wake signal: capacity one, no data

class MsgSecretBuffer::WakeSignal {
 public:
  explicit WakeSignal(asio::any_io_executor executor)
      : executor_(std::move(executor)), event_(std::make_shared<Event>(executor_)) {}

  void signal() {
    std::shared_ptr<Event> event;
    {
      const std::lock_guard lock(mutex_);
      if (closed_ || pending_) return;
      pending_ = true;
      event = event_;
    }
    event->fire();
  }

  void close() {
    std::shared_ptr<Event> event;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      event = event_;
    }
    event->fire();
  }

  /// True when a signal was taken; false once closed with none pending, or
  /// when the wait was cancelled.
  Task<bool> wait() {
    for (;;) {
      std::shared_ptr<Event> event;
      {
        const std::lock_guard lock(mutex_);
        if (pending_) {
          pending_ = false;
          if (event_->is_fired()) event_ = std::make_shared<Event>(executor_);
          co_return true;
        }
        if (closed_) co_return false;
        if (event_->is_fired()) event_ = std::make_shared<Event>(executor_);
        event = event_;
      }
      const WaitOutcome outcome = co_await event->wait();
      if (outcome == WaitOutcome::Cancelled) co_return false;
    }
  }

 private:
  asio::any_io_executor executor_;
  std::mutex mutex_;
  bool pending_ = false;
  bool closed_ = false;
  std::shared_ptr<Event> event_;
};

// [SECTION] construction

std::shared_ptr<MsgSecretBuffer> MsgSecretBuffer::create(
    std::shared_ptr<ferrule::ferrobase::store_backend::MessageSecretStore> store, std::shared_ptr<AsyncRuntime> runtime,
    BufferOptions options) {
  return std::shared_ptr<MsgSecretBuffer>(new MsgSecretBuffer(std::move(store), std::move(runtime), options));
}

MsgSecretBuffer::MsgSecretBuffer(std::shared_ptr<ferrule::ferrobase::store_backend::MessageSecretStore> store,
                                 std::shared_ptr<AsyncRuntime> runtime, BufferOptions options)
    : store_(std::move(store)),
      runtime_(std::move(runtime)),
      options_(options),
      wake_(std::make_shared<WakeSignal>(runtime_->executor())),
      map_(16, KeyHash{random_sip_key()}),
      drained_(std::make_shared<Event>(runtime_->executor())) {
  if (options_.capacity == 0) options_.capacity = 1;
}

MsgSecretBuffer::~MsgSecretBuffer() {
  wake_->close();
  if (!map_.empty()) {
    buffer_log()->warn("{} message secret(s) were never written to the store", map_.size());
  }
}

// [SECTION] map operations

EnqueueOutcome MsgSecretBuffer::enqueue(SecretEntry& entry, std::size_t capacity) {
  const std::lock_guard lock(mutex_);
  return enqueue_locked(entry, capacity);
}

EnqueueOutcome MsgSecretBuffer::enqueue_locked(SecretEntry& entry, std::size_t capacity) {
  Key key{text_or_empty(entry.chat), text_or_empty(entry.sender), entry.msg_id};
  const auto found = map_.find(key);
  if (found != map_.end()) {
    found->second = std::make_shared<const SecretRecord>(merge_entries(found->second->entry(), entry));
    ferrule::ferrobase::libsignal::core::secure_wipe(entry.secret.data(), entry.secret.size());
    return EnqueueOutcome::Accepted;
  }
  if (map_.size() >= capacity) return EnqueueOutcome::Full;
  map_.emplace(std::move(key), std::make_shared<const SecretRecord>(std::move(entry)));
  ferrule::ferrobase::libsignal::core::secure_wipe(entry.secret.data(), entry.secret.size());
  return map_.size() == capacity ? EnqueueOutcome::AcceptedFull : EnqueueOutcome::Accepted;
}

std::optional<LookupHit> MsgSecretBuffer::lookup(std::string_view chat, std::string_view sender,
                                                 std::string_view msg_id) const {
  const Key key{std::string(chat), std::string(sender), std::string(msg_id)};
  const std::lock_guard lock(mutex_);
  const auto found = map_.find(key);
  if (found == map_.end()) return std::nullopt;
  return LookupHit{found->second->entry().secret, found->second->entry().message_ts};
}

std::size_t MsgSecretBuffer::size() const {
  const std::lock_guard lock(mutex_);
  return map_.size();
}

std::vector<RecordPtr> MsgSecretBuffer::snapshot() const {
  const std::lock_guard lock(mutex_);
  std::vector<RecordPtr> records;
  records.reserve(map_.size());
  for (const auto& [key, record] : map_) records.push_back(record);
  return records;
}

std::shared_ptr<Event> MsgSecretBuffer::drained_event_locked() { return drained_; }

void MsgSecretBuffer::remove_flushed(std::vector<RecordPtr> written) {
  std::shared_ptr<Event> drained;
  {
    const std::lock_guard lock(mutex_);
    std::size_t removed = 0;
    for (const RecordPtr& record : written) {
      const SecretEntry& entry = record->entry();
      const auto found = map_.find(Key{text_or_empty(entry.chat), text_or_empty(entry.sender), entry.msg_id});
      // Only the very record that was written: one merged meanwhile stays.
      if (found != map_.end() && found->second == record) {
        map_.erase(found);
        ++removed;
      }
    }
    if (removed > 0) {
      drained = std::move(drained_);
      drained_ = std::make_shared<Event>(runtime_->executor());
    }
  }
  if (drained) drained->fire();
}

void MsgSecretBuffer::wake_writer() {
  if (!writer_started_.exchange(true)) {
    runtime_->spawn(writer_loop(weak_from_this(), wake_, runtime_, options_), "message-secret writer");
  }
  wake_->signal();
}

// [SECTION] push with back-pressure

struct MsgSecretBuffer::PushState {
  std::vector<SecretEntry> entries;
  std::size_t next = 0;
  std::optional<SecretEntry> handed_back;
  bool done = false;
};

Task<void> MsgSecretBuffer::push(SecretEntry entry) {
  std::vector<SecretEntry> entries;
  entries.push_back(std::move(entry));
  return push_entries(std::move(entries));
}

Task<void> MsgSecretBuffer::push_many(std::vector<SecretEntry> entries) { return push_entries(std::move(entries)); }

void MsgSecretBuffer::force_buffer(PushState& state) {
  if (state.done) return;
  state.done = true;
  std::size_t count = 0;
  {
    const std::lock_guard lock(mutex_);
    if (state.handed_back) {
      (void)enqueue_locked(*state.handed_back, kUnlimited);
      state.handed_back.reset();
      ++count;
    }
    for (; state.next < state.entries.size(); ++state.next) {
      (void)enqueue_locked(state.entries[state.next], kUnlimited);
      ++count;
    }
  }
  if (count == 0) return;
  buffer_log()->warn("message-secret queue dropped mid-backpressure; force-buffered {} entr{} past the high-water mark",
                     count, count == 1 ? "y" : "ies");
  if (closed_.load()) {
    auto self = shared_from_this();
    runtime_->spawn(
        [](std::shared_ptr<MsgSecretBuffer> buffer) -> Task<void> {
          const bool written = co_await buffer->flush();
          (void)written;
        }(std::move(self)),
        "message-secret flush");
  } else {
    wake_writer();
  }
}

Task<void> MsgSecretBuffer::push_entries(std::vector<SecretEntry> entries) {
  if (entries.empty()) co_return;
  const auto self = shared_from_this();
  PushState state;
  state.entries = std::move(entries);
  // Abandoned while waiting (the task destroyed): the rest goes in anyway.
  struct Abandon {
    MsgSecretBuffer* buffer;
    PushState* state;
    ~Abandon() { buffer->force_buffer(*state); }
  } abandon{this, &state};

  for (;;) {
    std::shared_ptr<Event> listener;
    {
      const std::lock_guard lock(mutex_);
      for (;;) {
        const bool from_handed_back = state.handed_back.has_value();
        if (!from_handed_back && state.next >= state.entries.size()) break;
        SecretEntry& entry = from_handed_back ? *state.handed_back : state.entries[state.next];
        const EnqueueOutcome outcome = enqueue_locked(entry, options_.capacity);
        if (outcome == EnqueueOutcome::Full) {
          if (!from_handed_back) {
            state.handed_back = std::move(state.entries[state.next]);
            ++state.next;
          }
          listener = drained_event_locked();
          break;
        }
        if (from_handed_back) {
          state.handed_back.reset();
        } else {
          ++state.next;
        }
        if (outcome == EnqueueOutcome::AcceptedFull) {
          listener = drained_event_locked();
          break;
        }
      }
    }
    if (!listener) {
      state.done = true;
      if (closed_.load()) {
        const bool written = co_await flush();
        (void)written;
      } else {
        wake_writer();
      }
      co_return;
    }
    if (closed_.load()) {
      const bool written = co_await flush();
      if (!written) {
        // No writer runs after close: keep the rest in memory rather than wait for ever.
        force_buffer(state);
        co_return;
      }
    } else {
      wake_writer();
    }
    const WaitOutcome outcome = co_await listener->wait();
    if (outcome == WaitOutcome::Cancelled) {
      force_buffer(state);
      co_return;
    }
  }
}

// [SECTION] writing

Task<bool> MsgSecretBuffer::flush() {
  const auto self = shared_from_this();
  for (;;) {
    BatchOutcome outcome = BatchOutcome::Empty;
    {
      const auto hold = co_await flush_lock_.lock();
      std::vector<RecordPtr> records = snapshot();
      if (!records.empty()) {
        std::vector<MessageSecretEntry> rows;
        rows.reserve(records.size());
        for (const RecordPtr& record : records) rows.push_back(to_row(record->entry()));
        const auto written = co_await store_->put_msg_secrets(std::move(rows));
        if (written) {
          remove_flushed(std::move(records));
          outcome = BatchOutcome::Written;
        } else {
          failed_writes_.fetch_add(1);
          buffer_log()->warn("failed to persist messageSecrets: {}; {} kept for a retry", written.error().message(),
                             records.size());
          outcome = BatchOutcome::Failed;
        }
      }
    }
    if (outcome == BatchOutcome::Failed) co_return false;
    if (outcome == BatchOutcome::Empty) co_return true;
  }
}

Task<std::expected<void, std::string>> MsgSecretBuffer::persist_now(std::vector<SecretEntry> extra) {
  const auto self = shared_from_this();
  const auto hold = co_await flush_lock_.lock();
  std::vector<RecordPtr> records = snapshot();
  std::vector<MessageSecretEntry> rows;
  rows.reserve(extra.size() + records.size());
  for (const SecretEntry& entry : extra) rows.push_back(to_row(entry));
  for (const RecordPtr& record : records) rows.push_back(to_row(record->entry()));
  for (SecretEntry& entry : extra) {
    ferrule::ferrobase::libsignal::core::secure_wipe(entry.secret.data(), entry.secret.size());
  }
  if (rows.empty()) co_return std::expected<void, std::string>{};
  const auto written = co_await store_->put_msg_secrets(std::move(rows));
  if (!written) {
    failed_writes_.fetch_add(1);
    const std::string text = "failed to persist messageSecrets: " + written.error().message();
    buffer_log()->warn("{}", text);
    co_return std::unexpected(text);
  }
  remove_flushed(std::move(records));
  co_return std::expected<void, std::string>{};
}

Task<bool> MsgSecretBuffer::close() {
  const auto self = shared_from_this();
  closed_.store(true);
  wake_->close();
  Duration pause = options_.first_retry_delay;
  for (std::uint32_t attempt = 1;; ++attempt) {
    const bool written = co_await flush();
    if (written) co_return true;
    if (attempt >= options_.close_attempts) break;
    const WaitOutcome outcome = co_await runtime_->sleep(pause);
    if (outcome == WaitOutcome::Cancelled) break;
    pause = std::min(pause * 2, options_.max_retry_delay);
  }
  buffer_log()->error("{} message secret(s) could not be written at close; they stay in memory", size());
  co_return false;
}

Task<void> MsgSecretBuffer::writer_loop(std::weak_ptr<MsgSecretBuffer> weak, std::shared_ptr<WakeSignal> wake,
                                        std::shared_ptr<AsyncRuntime> runtime, BufferOptions options) {
  Duration pause = options.first_retry_delay;
  bool retrying = false;
  for (;;) {
    if (retrying) {
      const WaitOutcome outcome = co_await runtime->sleep(pause);
      if (outcome == WaitOutcome::Cancelled) co_return;
      pause = std::min(pause * 2, options.max_retry_delay);
    } else {
      const bool woken = co_await wake->wait();
      if (!woken) co_return;
    }
    auto buffer = weak.lock();
    if (!buffer || buffer->is_closed()) co_return;  // close() writes what is left itself
    const bool written = co_await buffer->flush();
    buffer.reset();
    if (written) {
      retrying = false;
      pause = options.first_retry_delay;
    } else {
      retrying = true;
    }
  }
}

namespace {

Task<void> close_buffer(std::shared_ptr<MsgSecretBuffer> buffer) {
  auto closing = buffer->close();
  const bool written = co_await std::move(closing);
  (void)written;  // close() logs what it could not write
}

}  // namespace

std::function<Task<void>()> close_on_disconnect(std::shared_ptr<MsgSecretBuffer> buffer) {
  return [buffer = std::move(buffer)]() { return close_buffer(buffer); };
}

}  // namespace ferrule::msg_secret_buffer
