// key_change_log.h - a bounded log of which keys changed, so that a task
// that read some state before a slow step can tell afterwards whether the
// state of the keys it used may have changed in between.
//
//   const auto since = log.snapshot();        // before reading the state
//   ... read mappings, encrypt for the devices of `users` ...
//   if (!log.unchanged_since(since, users)) start_over();
//
// A writer opens a write for the keys it is about to change (all keys of
// one write share one sequence number), changes its state, and ends the
// write by dropping the guard; a snapshot taken while writes are open is
// the sequence number from before the oldest of them, so a reader that saw
// half of a write always learns that its keys may have changed.
//
// Each record is a sequence number and the keyed hash of one key. The log
// keeps the latest 1,024 records; a question about an older sequence
// number, one asked after the counter has run out, or one asked of a log
// whose lock was poisoned answers "may have changed" (false). A hash
// collision can only turn a true answer into false. Thread-safe; the lock
// is never held across a wait.
#ifndef FERRULE_SRC_CLIENT_CORE_KEY_CHANGE_LOG_H
#define FERRULE_SRC_CLIENT_CORE_KEY_CHANGE_LOG_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ferrule::client::core {

class KeyChangeLog {
 public:
  /// Records kept; the oldest goes when a new one arrives at this size.
  static constexpr std::size_t kCapacity = 1024;
  /// The counter value at which recording is off for good.
  static constexpr std::uint64_t kOff = std::numeric_limits<std::uint64_t>::max();

  /// A log whose counter starts at `first_seq`; kOff makes a log that never
  /// records and never vouches for anything.
  explicit KeyChangeLog(std::uint64_t first_seq = 0) noexcept : last_seq_(first_seq) {}
  KeyChangeLog(const KeyChangeLog&) = delete;
  KeyChangeLog& operator=(const KeyChangeLog&) = delete;

  /// An open write; dropping it (also when the writing task is abandoned)
  /// ends the write. Move-only.
  class [[nodiscard]] WriteGuard {
   public:
    WriteGuard() = default;
    WriteGuard(WriteGuard&& other) noexcept : log_(std::exchange(other.log_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& other) noexcept {
      if (this != &other) {
        end();
        log_ = std::exchange(other.log_, nullptr);
      }
      return *this;
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    ~WriteGuard() { end(); }
    /// Ends the write now; nothing when it already ended.
    void end() noexcept;
    [[nodiscard]] bool open() const noexcept { return log_ != nullptr; }

   private:
    friend class KeyChangeLog;
    explicit WriteGuard(KeyChangeLog* log) noexcept : log_(log) {}
    KeyChangeLog* log_ = nullptr;
  };

  /// Opens a write touching `keys` (empty texts count like any other):
  /// raises the counter by one (held at kOff), appends one record per key
  /// with the new sequence number unless recording is off, and counts one
  /// open write until the guard is dropped.
  WriteGuard begin_write(std::span<const std::string_view> keys);
  WriteGuard begin_write(std::initializer_list<std::string_view> keys) {
    return begin_write(std::span<const std::string_view>(keys.begin(), keys.size()));
  }
  /// A write of `key` that ends at once.
  void record(std::string_view key);

  /// The sequence number a reader notes before it reads: the latest one, or,
  /// while writes are open, the one from before the oldest open write. None
  /// when recording is off or the log is poisoned.
  [[nodiscard]] std::optional<std::uint64_t> snapshot() const;

  /// True when the log can vouch that none of `keys` changed after `since`
  /// (with no key list: that it can vouch for `since` at all). False for no
  /// snapshot, a poisoned log, `since` below oldest_seq or above last_seq,
  /// or recording off.
  [[nodiscard]] bool unchanged_since(std::optional<std::uint64_t> since,
                                     std::optional<std::span<const std::string>> keys = std::nullopt) const;
  /// True when `since` is present and oldest_seq <= since <= last_seq, with
  /// recording on and the log not poisoned.
  [[nodiscard]] bool covers(std::optional<std::uint64_t> since) const;

  /// The sequence number of the latest write (the starting value before any).
  [[nodiscard]] std::uint64_t last_seq() const;
  /// The lowest sequence number the log still answers for.
  [[nodiscard]] std::uint64_t oldest_seq() const;
  /// Writes begun and not yet ended.
  [[nodiscard]] std::uint64_t writers() const;
  /// last_seq at the moment the oldest open write began.
  [[nodiscard]] std::uint64_t writers_since() const;
  /// The number of records kept.
  [[nodiscard]] std::size_t size() const;
  /// True once a holder of the lock failed inside it.
  [[nodiscard]] bool poisoned() const;

 private:
  void end_write() noexcept;

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::uint64_t last_seq_ = 0;
  std::uint64_t oldest_seq_ = 0;
  std::uint64_t writers_ = 0;
  std::uint64_t writers_since_ = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> records_;  // (sequence, key hash), oldest first
};

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_KEY_CHANGE_LOG_H
