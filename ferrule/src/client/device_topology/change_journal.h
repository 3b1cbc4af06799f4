// change_journal.h - a bounded record of which users' device lists changed,
// so that a task which read the registry (or asked the server) before a
// change can tell, later, that its view went stale.
//
//   const auto snapshot = journal.current();
//   ... ask the server, then take the device-topology lock ...
//   if (journal.changed_since(snapshot, touched_users)) retry();
//
// Each change is a sequence number and the sorted user texts it touched.
// The journal keeps the last `capacity` changes; a snapshot older than the
// oldest kept change can no longer be answered for and counts as changed.
#ifndef FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_CHANGE_JOURNAL_H
#define FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_CHANGE_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace ferrule::client::device_topology {

/// How many changes a journal keeps by default.
inline constexpr std::size_t kDefaultJournalCapacity = 1024;

class ChangeJournal {
 public:
  /// A journal keeping the last `capacity` changes (at least one).
  explicit ChangeJournal(std::size_t capacity = kDefaultJournalCapacity);

  /// Records one change touching `users` (order and repeats do not matter)
  /// and returns its sequence number, one more than the previous one.
  std::uint64_t record(std::vector<std::string> users);

  /// The sequence number of the last recorded change (0 before any).
  [[nodiscard]] std::uint64_t current() const;

  /// True when a change recorded after `snapshot` touched one of `users`,
  /// or when changes after `snapshot` have already been dropped (the
  /// journal cannot vouch for them). `users` need not be sorted.
  [[nodiscard]] bool changed_since(std::uint64_t snapshot, std::span<const std::string> users) const;

  /// The opposite of changed_since.
  [[nodiscard]] bool unchanged_since(std::uint64_t snapshot, std::span<const std::string> users) const {
    return !changed_since(snapshot, users);
  }

 private:
  struct Change {
    std::uint64_t sequence = 0;
    std::vector<std::string> users;  // sorted, unique
  };

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<Change> changes_;
  std::uint64_t sequence_ = 0;
  /// The sequence number of the newest dropped change (0: none dropped).
  std::uint64_t floor_ = 0;
};

/// Sorts `texts` and removes repeats.
void sort_unique(std::vector<std::string>& texts);

}  // namespace ferrule::client::device_topology

#endif  // FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_CHANGE_JOURNAL_H
