// change_journal.h - a bounded record of which keys changed, so that a task
// that read some state before a slow step can tell afterwards whether the
// state of the keys it used may have changed in between.
//
//   const auto since = journal.seq();
//   ... encrypt for the devices of `users` ...
//   if (!journal.unchanged_since(since, users)) start_over();
//
// Each change is a sequence number and the keyed hash of its key. The
// journal keeps the latest 1,024 changes; a question about an older
// sequence number, or one asked after the counter has run out, answers
// "cannot vouch" (false). A hash collision can only turn a true answer
// into false. Thread-safe; the lock is never held across a wait.
#ifndef FERRULE_SRC_CLIENT_CORE_CHANGE_JOURNAL_H
#define FERRULE_SRC_CLIENT_CORE_CHANGE_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ferrule::client::core {

class ChangeJournal {
 public:
  /// Changes kept; the oldest goes when a new one arrives at this size.
  static constexpr std::size_t kCapacity = 1024;

  /// Records a change of `key`: the sequence number rises by one (held at
  /// the largest value once reached; from then on nothing is recorded and
  /// every question answers false).
  void record(std::string_view key);

  /// True when the journal can vouch that none of `keys` changed after
  /// `since` (with no key list: that it can vouch for `since` at all).
  [[nodiscard]] bool unchanged_since(std::uint64_t since,
                                     std::optional<std::span<const std::string>> keys = std::nullopt) const;
  /// True when `since` is present and low_water <= since <= seq, with the
  /// counter not run out.
  [[nodiscard]] bool covers(std::optional<std::uint64_t> since) const;

  /// The sequence number of the latest change (0 before any).
  [[nodiscard]] std::uint64_t seq() const;
  /// The lowest sequence number the journal still answers for.
  [[nodiscard]] std::uint64_t low_water() const;
  /// The number of changes kept.
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t seq_ = 0;
  std::uint64_t low_water_ = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> entries_;  // (sequence, key hash), oldest first
};

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_CHANGE_JOURNAL_H
