// call_identity_tracker.cpp - the tracker's admission rule and its fall-back
// to hashes.
#include "ferrule/src/client/registries/call_identity_tracker.h"

#include <algorithm>
#include <limits>
#include <random>

namespace ferrule::client::registries {

namespace {

std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) noexcept {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
  return a * b;
}

ferrule::ferrobase::support::SipKey random_key() {
  std::random_device source;
  const auto word = [&source] { return (std::uint64_t{source()} << 32) | source(); };
  return {word(), word()};
}

}  // namespace

CallIdentityTracker::CallIdentityTracker() : key_(random_key()) {}

std::uint64_t CallIdentityTracker::hash_of(std::string_view id) const noexcept {
  return ferrule::ferrobase::support::sip_hash_1_3(id, key_);
}

std::size_t CallIdentityTracker::item_count() const noexcept {
  std::size_t count = 0;
  for (const auto& [id, items] : entries_) count += items.size();
  return count;
}

void CallIdentityTracker::retain_only(std::string_view id) {
  current_ = std::string(id);
  std::erase_if(entries_, [id](const auto& entry) { return entry.first != id; });
  const auto kept = hash_of(id);
  std::erase_if(hashes_, [kept](std::uint64_t h) { return h != kept; });
}

bool CallIdentityTracker::contains(std::string_view id) const {
  if (saturated_) return true;
  if (std::ranges::find(hashes_, hash_of(id)) != hashes_.end()) return true;
  const auto found = entries_.find(std::string(id));
  if (found == entries_.end()) return false;
  return std::ranges::any_of(found->second, [](const auto& item) { return item.is_placeholder(); });
}

std::size_t CallIdentityTracker::estimate(std::string_view id, std::size_t extra) const {
  std::size_t total = 0;
  for (const auto& [key, items] : entries_) {
    total = saturating_add(total, key.capacity());
    total = saturating_add(total, saturating_mul(kItemSlotBytes, items.capacity()));
    for (const auto& item : items) total = saturating_add(total, item.heap_bytes);
    total = saturating_add(total, kEntryBytes);
  }
  total = saturating_add(total, saturating_mul(sizeof(std::uint64_t), hashes_.capacity()));
  total = saturating_add(total, extra);
  if (!entries_.contains(std::string(id))) total = saturating_add(total, saturating_add(id.size(), kEntryBytes));
  return total;
}

bool CallIdentityTracker::can_admit(std::string_view id, std::size_t extra) const {
  if (item_count() > kMaxItems - 1) return false;
  return estimate(id, extra) <= kMaxHeapBytes;
}

void CallIdentityTracker::insert(std::string_view id) {
  entries_.erase(std::string(id));
  if (can_admit(id, 0)) {
    std::vector<BufferedCallItem> items;
    items.push_back(BufferedCallItem{});
    entries_.emplace(std::string(id), std::move(items));
    return;
  }
  const auto h = hash_of(id);
  if (std::ranges::find(hashes_, h) != hashes_.end()) return;
  if (hashes_.size() >= kMaxHashes) {
    saturated_ = true;
    return;
  }
  hashes_.push_back(h);
}

bool CallIdentityTracker::buffer(std::string_view id, BufferedCallItem item) {
  const auto found = entries_.find(std::string(id));
  if (found == entries_.end() || !can_admit(id, item.heap_bytes)) return false;
  found->second.push_back(std::move(item));
  return true;
}

}  // namespace ferrule::client::registries
