#include "ferrule/src/client/core/key_change_log.h"

#include "ferrule/src/client/core/key_hash.h"

namespace ferrule::client::core {

void KeyChangeLog::WriteGuard::end() noexcept {
  if (KeyChangeLog* log = std::exchange(log_, nullptr)) log->end_write();
}

KeyChangeLog::WriteGuard KeyChangeLog::begin_write(std::span<const std::string_view> keys) {
  std::lock_guard lock(mutex_);
  // A poisoned log is written as if it were not: readers stop trusting it,
  // writers must still be counted.
  try {
    if (writers_ == 0) writers_since_ = last_seq_;
    if (last_seq_ != kOff) ++last_seq_;
    ++writers_;
    if (last_seq_ != kOff) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (records_.size() >= kCapacity) {
          const std::uint64_t dropped = records_.front().first;
          records_.pop_front();
          oldest_seq_ = dropped == kOff ? kOff : dropped + 1;
        }
        records_.emplace_back(last_seq_, key_hash(keys[i]));
      }
    }
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return WriteGuard(this);
}

void KeyChangeLog::end_write() noexcept {
  std::lock_guard lock(mutex_);
  if (writers_ > 0) --writers_;
}

void KeyChangeLog::record(std::string_view key) {
  const std::string_view keys[] = {key};
  auto guard = begin_write(keys);
}

std::optional<std::uint64_t> KeyChangeLog::snapshot() const {
  std::lock_guard lock(mutex_);
  if (poisoned_ || last_seq_ == kOff) return std::nullopt;
  return writers_ > 0 ? writers_since_ : last_seq_;
}

bool KeyChangeLog::unchanged_since(std::optional<std::uint64_t> since,
                                   std::optional<std::span<const std::string>> keys) const {
  if (!since) return false;
  std::lock_guard lock(mutex_);
  if (poisoned_ || *since < oldest_seq_ || last_seq_ < *since || last_seq_ == kOff) return false;
  if (!keys) return true;
  for (const auto& key : *keys) {
    const std::uint64_t hash = key_hash(key);
    for (auto it = records_.rbegin(); it != records_.rend() && it->first > *since; ++it)
      if (it->second == hash) return false;
  }
  return true;
}

bool KeyChangeLog::covers(std::optional<std::uint64_t> since) const {
  if (!since) return false;
  std::lock_guard lock(mutex_);
  return !poisoned_ && oldest_seq_ <= *since && *since <= last_seq_ && last_seq_ != kOff;
}

std::uint64_t KeyChangeLog::last_seq() const {
  std::lock_guard lock(mutex_);
  return last_seq_;
}

std::uint64_t KeyChangeLog::oldest_seq() const {
  std::lock_guard lock(mutex_);
  return oldest_seq_;
}

std::uint64_t KeyChangeLog::writers() const {
  std::lock_guard lock(mutex_);
  return writers_;
}

std::uint64_t KeyChangeLog::writers_since() const {
  std::lock_guard lock(mutex_);
  return writers_since_;
}

std::size_t KeyChangeLog::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

bool KeyChangeLog::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

}  // namespace ferrule::client::core
