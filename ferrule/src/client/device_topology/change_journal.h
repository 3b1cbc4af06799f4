// change_journal.h - a bounded record of which users' device lists changed,
// so that a task which read the registry (or asked the server) before a
// change can tell, later, that its view went stale.
//
//   const auto snapshot = journal.current();
//   ... ask the server, then take the device-topology lock ...
//   if (journal.changed_since(snapshot, touched_users)) retry();
//
// Each change is a sequence number and the sorted, distinct member keys
// (member_key: a 64-bit keyed hash of a user text) of the users it touched.
// The journal is bounded by the number of keys it holds (4,096 by default),
// not by the number of changes: when a change pushes it over, the oldest
// changes are dropped, and a snapshot older than the newest dropped change
// can no longer be answered for and counts as changed. A hash collision can
// only turn "unchanged" into "changed", never the other way round. The
// journal's own lock is held only while a change is appended or scanned.
#ifndef FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_CHANGE_JOURNAL_H
#define FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_CHANGE_JOURNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrule::client::device_topology {

/// How many member keys a journal keeps by default.
inline constexpr std::size_t kDefaultJournalCapacity = 4096;

/// The journal's key of a user text: the same text gives the same key for
/// the life of the process (the hash key is drawn once per process).
[[nodiscard]] std::uint64_t member_key(std::string_view user) noexcept;

/// Sorts `keys` ascending and removes repeats.
void sort_dedup(std::vector<std::uint64_t>& keys);

/// The sorted, distinct member keys of `users`.
[[nodiscard]] std::vector<std::uint64_t> member_keys(std::span<const std::string> users);

class ChangeJournal {
 public:
  /// A journal keeping at most `capacity` member keys (at least one change
  /// is always kept, whatever its size).
  explicit ChangeJournal(std::size_t capacity = kDefaultJournalCapacity);

  /// Records one change touching `users` (order and repeats do not matter;
  /// an empty list still counts as a change) and returns its sequence
  /// number, one more than the previous one. Once the counter has reached
  /// its largest value nothing more is recorded and every question answers
  /// "changed".
  std::uint64_t record(std::span<const std::string> users);
  std::uint64_t record(std::initializer_list<std::string> users) {
    return record(std::span<const std::string>(users.begin(), users.size()));
  }
  /// The same with member keys (sorted and de-duplicated here).
  std::uint64_t record_keys(std::vector<std::uint64_t> keys);

  /// The sequence number of the last recorded change (0 before any). Takes
  /// no lock.
  [[nodiscard]] std::uint64_t current() const noexcept { return sequence_.load(std::memory_order_acquire); }

  /// True when a change recorded after `snapshot` touched one of `users`,
  /// or when the journal cannot vouch for `snapshot` (changes after it were
  /// dropped, it lies in the future, or the counter ran out). `users` need
  /// not be sorted.
  [[nodiscard]] bool changed_since(std::uint64_t snapshot, std::span<const std::string> users) const;
  [[nodiscard]] bool unchanged_since(std::uint64_t snapshot, std::span<const std::string> users) const {
    return !changed_since(snapshot, users);
  }
  /// The same with member keys, which must be sorted ascending and
  /// distinct (compared by merging).
  [[nodiscard]] bool unchanged_since_keys(std::uint64_t snapshot, std::span<const std::uint64_t> sorted_keys) const;

  /// The sequence number of the newest dropped change (0: none dropped).
  [[nodiscard]] std::uint64_t floor() const;
  /// The number of member keys the kept changes hold.
  [[nodiscard]] std::size_t key_count() const;

 private:
  struct Change {
    std::uint64_t sequence = 0;
    std::vector<std::uint64_t> keys;  // sorted, distinct
  };

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<Change> changes_;
  std::size_t key_count_ = 0;
  std::atomic<std::uint64_t> sequence_{0};
  std::uint64_t floor_ = 0;
};

/// Sorts `texts` and removes repeats.
void sort_unique(std::vector<std::string>& texts);

}  // namespace ferrule::client::device_topology

#endif  // FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_CHANGE_JOURNAL_H
