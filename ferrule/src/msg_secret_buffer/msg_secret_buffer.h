// msg_secret_buffer.h - the client's buffer of message secrets that are not
// yet in the store.
//
//   auto buffer = MsgSecretBuffer::create(store, runtime);
//   co_await buffer->push(entry);              // waits while 4096 are pending
//   if (auto hit = buffer->lookup(chat, sender, id)) ...
//   auto written = co_await buffer->persist_now(batch_entries);   // inbound commit
//   co_await buffer->close();                  // disconnect: write what is left
//
// Secrets arrive in bursts (offline drains, history), so they are merged in
// memory and written by a background writer in one store call per batch.
// The map is bounded: a push that meets a full map waits until a batch has
// been written (back-pressure on the receive and send paths); merges of a
// key already present always go in.
//
// Nothing is dropped on a failed write: the batch stays in the map, the
// writer tries again after a pause that doubles up to a limit, and pushers
// keep waiting while the map is full. close() makes a bounded number of
// attempts and logs what could not be written. The inbound commit writes
// the secrets of its messages together with everything buffered through
// persist_now(), and counts its batch durable only when that write
// succeeded.
//
// Each buffered secret is wiped from memory when its record is released.
// Logs go to "ferrule::msg_secret_buffer".
#ifndef FERRULE_SRC_MSG_SECRET_BUFFER_MSG_SECRET_BUFFER_H
#define FERRULE_SRC_MSG_SECRET_BUFFER_MSG_SECRET_BUFFER_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::ferrobase::store_backend {
class MessageSecretStore;
}  // namespace ferrule::ferrobase::store_backend
namespace ferrule::ferrobase::runtime {
class Event;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::msg_secret_buffer {

using ferrule::ferrobase::history_sync::SecretEntry;
using ferrule::ferrobase::runtime::AsyncRuntime;
using ferrule::ferrobase::runtime::Duration;
using ferrule::ferrobase::support::Task;

/// One buffered secret. Never changed once made (a merge makes a new
/// record); its secret is wiped when the last reference goes.
class SecretRecord {
 public:
  explicit SecretRecord(SecretEntry entry) noexcept : entry_(std::move(entry)) {}
  ~SecretRecord();
  SecretRecord(const SecretRecord&) = delete;
  SecretRecord& operator=(const SecretRecord&) = delete;
  [[nodiscard]] const SecretEntry& entry() const noexcept { return entry_; }

 private:
  SecretEntry entry_;
};
using RecordPtr = std::shared_ptr<const SecretRecord>;

/// The result of one insert.
enum class EnqueueOutcome : std::uint8_t {
  Accepted,      ///< inserted or merged
  AcceptedFull,  ///< inserted, and the map now holds `capacity` entries
  Full,          ///< refused; the entry is handed back
};

/// A secret found in the buffer.
struct LookupHit {
  std::array<std::uint8_t, 32> secret{};
  std::int64_t message_ts = 0;
};

/// The tuning of a buffer.
struct BufferOptions {
  /// Entries the map holds before pushers wait.
  std::size_t capacity = 4096;
  /// The writer's pause after a failed write; doubles per failure.
  Duration first_retry_delay = std::chrono::seconds(1);
  /// The longest pause between retries.
  Duration max_retry_delay = std::chrono::seconds(60);
  /// Write attempts of close() before it gives up (pausing first_retry_delay,
  /// doubled, between them).
  std::uint32_t close_attempts = 3;
};

/// The merge of two records of one key: the newer texts and secret,
/// `expires_at` 0 when either is 0 else the later one, the larger
/// `message_ts`.
[[nodiscard]] SecretEntry merge_entries(const SecretEntry& older, const SecretEntry& newer);

class MsgSecretBuffer : public std::enable_shared_from_this<MsgSecretBuffer> {
 public:
  /// The largest capacity: an insert with it is never refused.
  static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

  [[nodiscard]] static std::shared_ptr<MsgSecretBuffer> create(
      std::shared_ptr<ferrule::ferrobase::store_backend::MessageSecretStore> store,
      std::shared_ptr<AsyncRuntime> runtime, BufferOptions options = {});
  ~MsgSecretBuffer();
  MsgSecretBuffer(const MsgSecretBuffer&) = delete;
  MsgSecretBuffer& operator=(const MsgSecretBuffer&) = delete;

  /// Adds one entry; completes once it is in the map (waiting for a drain
  /// while the map is full). After close() it also waits for the write.
  [[nodiscard]] Task<void> push(SecretEntry entry);
  /// Adds the entries in order, with the same back-pressure; an empty list
  /// completes at once and wakes nothing. A push that is cancelled while it
  /// waits puts its remaining entries in past the capacity (logged), so
  /// nothing handed in is lost.
  [[nodiscard]] Task<void> push_many(std::vector<SecretEntry> entries);

  /// The pending secret of (chat, sender, id), copied out; none when absent.
  [[nodiscard]] std::optional<LookupHit> lookup(std::string_view chat, std::string_view sender,
                                                std::string_view msg_id) const;

  /// Writes batches until one finds the map empty. False when a write
  /// failed (the entries stay buffered and the writer retries them).
  [[nodiscard]] Task<bool> flush();
  /// One store call with `extra` and everything buffered now; the buffered
  /// records written are removed. On failure nothing is removed and the
  /// error text is returned: the caller must not count what it commits as
  /// durable.
  [[nodiscard]] Task<std::expected<void, std::string>> persist_now(std::vector<SecretEntry> extra);
  /// Closes the buffer (the writer ends; later pushes write through) and
  /// writes what it holds, making at most `close_attempts` attempts.
  /// True when nothing is left unwritten.
  [[nodiscard]] Task<bool> close();

  /// The single-entry insert under the buffer's lock: merges an existing
  /// key even when full (the merged record replaces the old one), else
  /// inserts while below `capacity`. An accepted entry is consumed.
  [[nodiscard]] EnqueueOutcome enqueue(SecretEntry& entry, std::size_t capacity);
  /// Starts the writer on first use, then signals it (a signal while one is
  /// pending, or after close, is dropped).
  void wake_writer();

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool is_closed() const noexcept { return closed_.load(); }
  [[nodiscard]] std::size_t capacity() const noexcept { return options_.capacity; }
  /// Failed writes so far (for tests and diagnostics).
  [[nodiscard]] std::uint64_t failed_writes() const noexcept { return failed_writes_.load(); }

 private:
  struct Key {
    std::string chat;
    std::string sender;
    std::string msg_id;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    ferrule::ferrobase::support::SipKey sip;
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct PushState;
  class WakeSignal;

  /// enqueue() with the mutex held by the caller.
  [[nodiscard]] EnqueueOutcome enqueue_locked(SecretEntry& entry, std::size_t capacity);

  MsgSecretBuffer(std::shared_ptr<ferrule::ferrobase::store_backend::MessageSecretStore> store,
                  std::shared_ptr<AsyncRuntime> runtime, BufferOptions options);

  [[nodiscard]] Task<void> push_entries(std::vector<SecretEntry> entries);
  /// Puts what a push did not finish in without a limit, logs it and
  /// starts a write.
  void force_buffer(PushState& state);
  /// Takes the map's records (references only).
  [[nodiscard]] std::vector<RecordPtr> snapshot() const;
  /// Removes the records of `written` still in the map (same record, not
  /// just the same key) and wakes the waiting pushers when any went.
  void remove_flushed(std::vector<RecordPtr> written);
  /// One batch under the flush lock: true when it was written (or empty).
  /// `empty` is set when the map held nothing.
  [[nodiscard]] Task<bool> write_batch(bool& empty);
  [[nodiscard]] static Task<void> writer_loop(std::weak_ptr<MsgSecretBuffer> weak,
                                              std::shared_ptr<WakeSignal> wake, std::shared_ptr<AsyncRuntime> runtime,
                                              BufferOptions options);
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> drained_event_locked();

  std::shared_ptr<ferrule::ferrobase::store_backend::MessageSecretStore> store_;
  std::shared_ptr<AsyncRuntime> runtime_;
  BufferOptions options_;
  std::shared_ptr<WakeSignal> wake_;

  mutable std::mutex mutex_;
  std::unordered_map<Key, RecordPtr, KeyHash> map_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> drained_;  // replaced and fired on each drain

  ferrule::ferrobase::support::AsyncMutex flush_lock_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> writer_started_{false};
  std::atomic<std::uint64_t> failed_writes_{0};
};

/// The client's disconnect step for `buffer` (DisconnectSteps::
/// flush_message_secrets): closes it and writes what it holds.
[[nodiscard]] std::function<Task<void>()> close_on_disconnect(std::shared_ptr<MsgSecretBuffer> buffer);

}  // namespace ferrule::msg_secret_buffer

#endif  // FERRULE_SRC_MSG_SECRET_BUFFER_MSG_SECRET_BUFFER_H
