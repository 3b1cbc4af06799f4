// receipt_table.h - the client's per-JID receipt table: a keyed JID hash to
// an entry holding the clock reading it ages from and a small list of
// shared objects, behind a blocking mutex (held only for short, non-waiting
// work). Entries older than the table's time to live are dropped by the
// maintenance sweep; the table never holds more than its bound, so the
// JIDs that peers send cannot make it grow without limit.
//
//   ReceiptTable<Waiter> table(CacheLimit{1'000, CacheDuration{300, 0}});
//   table.update(jid_hash, [&](auto& entry) { entry.items.push_back(waiter); });
//   table.purge_expired();
#ifndef FERRULE_SRC_CACHE_RECEIPT_TABLE_H
#define FERRULE_SRC_CACHE_RECEIPT_TABLE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::cache {

template <class Item>
class ReceiptTable {
 public:
  struct Entry {
    /// The clock reading (nanoseconds) from which the entry ages.
    std::uint64_t since = 0;
    std::vector<std::shared_ptr<Item>> items;
  };

  /// At most `limit.max_capacity` entries (0 = none kept); entries age out
  /// after `limit.time_to_live` (none = never by age).
  explicit ReceiptTable(CacheLimit limit, CacheClock clock = {}) : limit_(limit), clock_(std::move(clock)) {}

  /// Runs `change(Entry&)` on the entry of `key`, made (aged from now) when
  /// absent. A new entry on a full table first drops the expired entries,
  /// then, if still full, the one with the oldest reading.
  template <class F>
  void update(std::uint64_t key, F change) {
    std::lock_guard g(mutex_);
    auto it = table_.find(key);
    if (it == table_.end()) {
      if (limit_.max_capacity == 0) return;
      const std::uint64_t t = now();
      if (table_.size() >= limit_.max_capacity) make_room(t);
      it = table_.emplace(key, Entry{t, {}}).first;
    }
    change(it->second);
  }
  /// A copy of the entry of `key`, or none.
  [[nodiscard]] std::optional<Entry> find(std::uint64_t key) const {
    std::lock_guard g(mutex_);
    auto it = table_.find(key);
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }
  /// Removes and returns the entry of `key`.
  std::optional<Entry> take(std::uint64_t key) {
    std::lock_guard g(mutex_);
    auto it = table_.find(key);
    if (it == table_.end()) return std::nullopt;
    Entry out = std::move(it->second);
    table_.erase(it);
    return out;
  }
  /// The sweep: drops every entry whose age has reached the time to live
  /// (nothing without one), and gives the storage back once empty.
  void purge_expired() {
    std::lock_guard g(mutex_);
    if (limit_.time_to_live) drop_expired(now());
    if (table_.empty()) decltype(table_)().swap(table_);
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard g(mutex_);
    return table_.size();
  }
  [[nodiscard]] std::size_t bucket_count() const {
    std::lock_guard g(mutex_);
    return table_.bucket_count();
  }
  [[nodiscard]] const CacheLimit& limit() const noexcept { return limit_; }

 private:
  [[nodiscard]] std::uint64_t now() const { return clock_ ? clock_() : monotonic_nanos(); }
  void drop_expired(std::uint64_t t) {
    std::vector<std::uint64_t> stale;
    for (const auto& [key, entry] : table_) {
      if (limit_reached(t > entry.since ? t - entry.since : 0, *limit_.time_to_live)) stale.push_back(key);
    }
    for (const std::uint64_t key : stale) table_.erase(key);
  }
  void make_room(std::uint64_t t) {
    if (limit_.time_to_live) drop_expired(t);
    while (table_.size() >= limit_.max_capacity && !table_.empty()) {
      auto oldest = table_.begin();
      for (auto it = table_.begin(); it != table_.end(); ++it)
        if (it->second.since < oldest->second.since) oldest = it;
      table_.erase(oldest);
    }
  }

  CacheLimit limit_;
  CacheClock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> table_;
};

/// The objects the receipt path files under a JID; defined by that path.
struct ReceiptItem;
using ClientReceiptTable = ReceiptTable<ReceiptItem>;

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_RECEIPT_TABLE_H
