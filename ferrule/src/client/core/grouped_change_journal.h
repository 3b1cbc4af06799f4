// grouped_change_journal.h - a change journal for changes that touch two
// keys at once (a device list and its user, a LID and its phone number).
//
// Each change keeps the sorted, distinct hashes of its keys. The journal is
// bounded by the number of hashes it holds, 4,096, not by the number of
// changes: when a change pushes it over, the oldest changes are dropped and
// `dropped_through` remembers the newest dropped sequence number; questions
// about older sequence numbers then answer "cannot vouch". Thread-safe.
#ifndef FERRULE_SRC_CLIENT_CORE_GROUPED_CHANGE_JOURNAL_H
#define FERRULE_SRC_CLIENT_CORE_GROUPED_CHANGE_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrule::client::core {

class GroupedChangeJournal {
 public:
  /// Key hashes kept at most.
  static constexpr std::size_t kHashCapacity = 4096;

  /// Records one change touching `a` and `b` (the same key twice counts
  /// once); the sequence number rises by one, held at the largest value.
  void record(std::string_view a, std::string_view b);

  /// True when the journal can vouch that no change after `since` touched
  /// any of `keys`: false when `since` is older than what it keeps (below
  /// `dropped_through`), newer than `seq`, or the counter ran out.
  [[nodiscard]] bool unchanged_since(std::uint64_t since, std::span<const std::string> keys) const;

  /// The sequence number of the latest change.
  [[nodiscard]] std::uint64_t seq() const;
  /// The newest sequence number dropped from the journal; 0 while none was.
  [[nodiscard]] std::uint64_t dropped_through() const;
  /// The number of changes kept.
  [[nodiscard]] std::size_t retained_changes() const;
  /// The number of key hashes held by the kept changes.
  [[nodiscard]] std::size_t hash_total() const;

 private:
  struct Change {
    std::uint64_t seq = 0;
    std::vector<std::uint64_t> hashes;  // sorted, distinct
  };

  mutable std::mutex mutex_;
  std::uint64_t seq_ = 0;
  std::uint64_t dropped_through_ = 0;
  std::deque<Change> retained_changes_;
  std::size_t hash_total_ = 0;
};

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_GROUPED_CHANGE_JOURNAL_H
