#include "ferrule/src/client/core/change_journal.h"

#include <limits>

#include "ferrule/src/client/core/key_hash.h"

namespace ferrule::client::core {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void ChangeJournal::record(std::string_view key) {
  const std::uint64_t hash = key_hash(key);
  std::lock_guard lock(mutex_);
  const std::uint64_t old = seq_;
  seq_ = old == kMax ? kMax : old + 1;
  // The last two values are never recorded: a journal there can no longer
  // tell a change from the saturated counter.
  if (old >= kMax - 1) return;
  if (entries_.size() >= kCapacity) {
    const std::uint64_t dropped = entries_.front().first;
    entries_.pop_front();
    low_water_ = dropped == kMax ? kMax : dropped + 1;
  }
  entries_.emplace_back(seq_, hash);
}

bool ChangeJournal::unchanged_since(std::uint64_t since, std::optional<std::span<const std::string>> keys) const {
  std::lock_guard lock(mutex_);
  if (since < low_water_ || seq_ < since || seq_ == kMax) return false;
  if (!keys) return true;
  for (const auto& key : *keys) {
    const std::uint64_t hash = key_hash(key);
    for (auto it = entries_.rbegin(); it != entries_.rend() && it->first > since; ++it)
      if (it->second == hash) return false;
  }
  return true;
}

bool ChangeJournal::covers(std::optional<std::uint64_t> since) const {
  if (!since) return false;
  std::lock_guard lock(mutex_);
  return low_water_ <= *since && *since <= seq_ && seq_ < kMax;
}

std::uint64_t ChangeJournal::seq() const {
  std::lock_guard lock(mutex_);
  return seq_;
}

std::uint64_t ChangeJournal::low_water() const {
  std::lock_guard lock(mutex_);
  return low_water_;
}

std::size_t ChangeJournal::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ferrule::client::core
