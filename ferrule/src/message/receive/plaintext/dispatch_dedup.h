// dispatch_dedup.h - the memory of messages already delivered, by message
// key, that lets the client tell a resend of delivered content from a new
// message under the same key.
//
//   DispatchDedupMemory memory({.capacity = 4096, .time_to_live = 1h}, clock);
//   bool seen = memory.record(key, fingerprint, kOriginCommit, false, batch_state);   // commit batch
//   if (memory.has_live(key, alternate)) { ... digest ...; memory.suppresses(key, alternate, digest, ...) }
//
// An entry holds at most 8 slots: the shared state of the batch that
// delivered the content (pending, committed, abandoned), the content's
// 16-byte fingerprint and who recorded it (the commit batch, the phone's
// resend on request, or marked). The memory holds at most `capacity`
// entries (the oldest go first) and forgets an entry once its time to live
// has passed; capacity 0 turns it off. One blocking mutex guards it, held
// only for a lookup or a record, never across a wait.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_DISPATCH_DEDUP_H
#define FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_DISPATCH_DEDUP_H

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::message::receive::plaintext {

using Fingerprint = std::array<std::uint8_t, 16>;
using BatchState = ferrule::message::commit_batch::CommitFlagPtr;

inline constexpr std::uint8_t kOriginCommit = 0;
inline constexpr std::uint8_t kOriginResend = 1;
inline constexpr std::uint8_t kOriginMarked = 2;
inline constexpr std::size_t kMaxDedupSlots = 8;

/// The key two copies of one message share: chat, id, the sender's bare
/// address in a group or broadcast chat, and the own-account flag, under
/// the process's hash key. Never 0.
[[nodiscard]] std::uint64_t message_key_hash(const MessageInfo& info);
/// The same key written with the sender's (or a direct chat's) other
/// address form (phone number vs LID) when the record names one; 0 when it
/// names none.
[[nodiscard]] std::uint64_t alternate_message_key_hash(const MessageInfo& info);

struct DedupSlot {
  BatchState batch;
  Fingerprint fingerprint{};
  std::uint8_t origin = kOriginCommit;
};

struct DispatchDedupEntry {
  std::vector<DedupSlot> slots;
  /// The primary key an entry found under an alternate key was tied to.
  std::uint64_t linked_key = 0;
  ferrule::ferrobase::support::Clock::TimePoint stored{};

  /// Drops the slots whose batch was abandoned.
  void prune_failed();
  /// Records `fingerprint` from `origin` (see the file comment); true when
  /// the content counts as seen. `state` is the caller's batch state, made
  /// on first use.
  bool record(const Fingerprint& fingerprint, std::uint8_t origin, bool mark, BatchState& state);
};

struct DedupOptions {
  /// Entries at most; 0 turns the memory off.
  std::uint64_t capacity = 4096;
  /// How long an entry counts; none: until evicted.
  std::optional<ferrule::ferrobase::support::Clock::Duration> time_to_live = std::chrono::hours(1);
};

class DispatchDedupMemory {
 public:
  DispatchDedupMemory(DedupOptions options, std::shared_ptr<ferrule::ferrobase::support::Clock> clock);

  [[nodiscard]] bool enabled() const noexcept { return options_.capacity > 0; }
  [[nodiscard]] std::uint64_t capacity() const noexcept { return options_.capacity; }
  [[nodiscard]] std::size_t size() const;

  /// Records one delivered message's fingerprint under `key` (the commit
  /// batch: origin 0; the resend path: origin 1). True when seen.
  bool record(std::uint64_t key, const Fingerprint& fingerprint, std::uint8_t origin, bool mark, BatchState& state);

  /// Whether the live entry of `key` (or of `alternate`, see find_live)
  /// holds a slot whose batch was not abandoned.
  [[nodiscard]] bool has_live(std::uint64_t key, std::uint64_t alternate);
  /// Whether a resend with `fingerprint` is to be suppressed: the live
  /// entry's first unabandoned slot with that fingerprint suppresses, except
  /// a resend-path slot while the pending-inbound buffer is in use.
  [[nodiscard]] bool suppresses(std::uint64_t key, std::uint64_t alternate, const Fingerprint& fingerprint,
                                bool inbound_buffer_in_use);

 private:
  /// The entry under `key` after dropping it when expired and pruning its
  /// abandoned slots (removed when none is left); null when absent.
  DispatchDedupEntry* lookup_locked(std::uint64_t key);
  DispatchDedupEntry* find_live_locked(std::uint64_t key, std::uint64_t alternate);
  DispatchDedupEntry& insert_locked(std::uint64_t key);

  DedupOptions options_;
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, DispatchDedupEntry> entries_;
  std::deque<std::uint64_t> order_;
};

}  // namespace ferrule::message::receive::plaintext

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_DISPATCH_DEDUP_H
