#include "ferrule/src/client/device_topology/change_journal.h"

#include <algorithm>
#include <limits>

#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::client::device_topology {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

const cache::HashKey& process_hash_key() {
  static const cache::HashKey key = cache::random_hash_key();
  return key;
}

}  // namespace

std::uint64_t member_key(std::string_view user) noexcept { return cache::keyed_hash(user, process_hash_key()); }

void sort_dedup(std::vector<std::uint64_t>& keys) {
  std::ranges::sort(keys);
  const auto repeats = std::ranges::unique(keys);
  keys.erase(repeats.begin(), repeats.end());
}

std::vector<std::uint64_t> member_keys(std::span<const std::string> users) {
  std::vector<std::uint64_t> keys;
  keys.reserve(users.size());
  for (const auto& user : users) keys.push_back(member_key(user));
  sort_dedup(keys);
  return keys;
}

void sort_unique(std::vector<std::string>& texts) {
  std::ranges::sort(texts);
  const auto repeats = std::ranges::unique(texts);
  texts.erase(repeats.begin(), repeats.end());
}

ChangeJournal::ChangeJournal(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::uint64_t ChangeJournal::record(std::span<const std::string> users) { return record_keys(member_keys(users)); }

std::uint64_t ChangeJournal::record_keys(std::vector<std::uint64_t> keys) {
  sort_dedup(keys);
  const std::lock_guard lock(mutex_);
  const auto sequence = sequence_.load(std::memory_order_relaxed);
  if (sequence == kSaturated) return sequence;
  key_count_ += keys.size();
  changes_.push_back(Change{sequence + 1, std::move(keys)});
  while (key_count_ > capacity_ && changes_.size() > 1) {
    floor_ = changes_.front().sequence;
    key_count_ -= changes_.front().keys.size();
    changes_.pop_front();
  }
  // Published after the change is in place: a reader that sees the new
  // number finds the change when it asks.
  sequence_.store(sequence + 1, std::memory_order_release);
  return sequence + 1;
}

bool ChangeJournal::changed_since(std::uint64_t snapshot, std::span<const std::string> users) const {
  const auto keys = member_keys(users);
  return !unchanged_since_keys(snapshot, keys);
}

bool ChangeJournal::unchanged_since_keys(std::uint64_t snapshot, std::span<const std::uint64_t> sorted_keys) const {
  const std::lock_guard lock(mutex_);
  const auto sequence = sequence_.load(std::memory_order_relaxed);
  if (sequence == kSaturated || snapshot > sequence) return false;
  // A dropped change newer than the snapshot may have touched anyone.
  if (snapshot < floor_) return false;
  for (auto it = changes_.rbegin(); it != changes_.rend() && it->sequence > snapshot; ++it) {
    auto a = it->keys.begin();
    auto b = sorted_keys.begin();
    while (a != it->keys.end() && b != sorted_keys.end()) {
      if (*a == *b) return false;
      if (*a < *b) {
        ++a;
      } else {
        ++b;
      }
    }
  }
  return true;
}

std::uint64_t ChangeJournal::floor() const {
  const std::lock_guard lock(mutex_);
  return floor_;
}

std::size_t ChangeJournal::key_count() const {
  const std::lock_guard lock(mutex_);
  return key_count_;
}

}  // namespace ferrule::client::device_topology
