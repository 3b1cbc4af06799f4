#include "ferrule/src/client/device_topology/change_journal.h"

#include <algorithm>

namespace ferrule::client::device_topology {

void sort_unique(std::vector<std::string>& texts) {
  std::ranges::sort(texts);
  const auto repeats = std::ranges::unique(texts);
  texts.erase(repeats.begin(), repeats.end());
}

ChangeJournal::ChangeJournal(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::uint64_t ChangeJournal::record(std::vector<std::string> users) {
  sort_unique(users);
  const std::lock_guard lock(mutex_);
  ++sequence_;
  if (changes_.size() == capacity_) {
    floor_ = changes_.front().sequence;
    changes_.pop_front();
  }
  changes_.push_back(Change{sequence_, std::move(users)});
  return sequence_;
}

std::uint64_t ChangeJournal::current() const {
  const std::lock_guard lock(mutex_);
  return sequence_;
}

bool ChangeJournal::changed_since(std::uint64_t snapshot, std::span<const std::string> users) const {
  std::vector<std::string> wanted(users.begin(), users.end());
  sort_unique(wanted);
  const std::lock_guard lock(mutex_);
  // A dropped change newer than the snapshot may have touched anyone.
  if (snapshot < floor_) return true;
  for (auto it = changes_.rbegin(); it != changes_.rend() && it->sequence > snapshot; ++it) {
    auto a = it->users.begin();
    auto b = wanted.begin();
    while (a != it->users.end() && b != wanted.end()) {
      if (*a == *b) return true;
      if (*a < *b) {
        ++a;
      } else {
        ++b;
      }
    }
  }
  return false;
}

}  // namespace ferrule::client::device_topology
