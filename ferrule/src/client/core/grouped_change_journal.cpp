#include "ferrule/src/client/core/grouped_change_journal.h"

#include <algorithm>
#include <limits>

#include "ferrule/src/client/core/key_hash.h"

namespace ferrule::client::core {
namespace {

constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void GroupedChangeJournal::record(std::string_view a, std::string_view b) {
  std::vector<std::uint64_t> hashes{key_hash(a), key_hash(b)};
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  std::lock_guard lock(mutex_);
  const std::uint64_t next = seq_ == kMaxSeq ? kMaxSeq : seq_ + 1;
  hash_total_ += hashes.size();
  retained_changes_.push_back(Change{next, std::move(hashes)});
  while (hash_total_ > kHashCapacity) {
    hash_total_ -= retained_changes_.front().hashes.size();
    dropped_through_ = retained_changes_.front().seq;
    retained_changes_.pop_front();
  }
  seq_ = next;
}

bool GroupedChangeJournal::unchanged_since(std::uint64_t since, std::span<const std::string> keys) const {
  std::vector<std::uint64_t> wanted;
  wanted.reserve(keys.size());
  for (const auto& key : keys) wanted.push_back(key_hash(key));
  std::lock_guard lock(mutex_);
  if (since < dropped_through_ || seq_ < since || seq_ == kMaxSeq) return false;
  for (auto it = retained_changes_.rbegin(); it != retained_changes_.rend() && it->seq > since; ++it)
    for (const std::uint64_t hash : wanted)
      if (std::binary_search(it->hashes.begin(), it->hashes.end(), hash)) return false;
  return true;
}

std::uint64_t GroupedChangeJournal::seq() const {
  std::lock_guard lock(mutex_);
  return seq_;
}

std::uint64_t GroupedChangeJournal::dropped_through() const {
  std::lock_guard lock(mutex_);
  return dropped_through_;
}

std::size_t GroupedChangeJournal::retained_changes() const {
  std::lock_guard lock(mutex_);
  return retained_changes_.size();
}

std::size_t GroupedChangeJournal::hash_total() const {
  std::lock_guard lock(mutex_);
  return hash_total_;
}

}  // namespace ferrule::client::core
