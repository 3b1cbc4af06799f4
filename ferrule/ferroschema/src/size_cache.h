// size_cache.h - the nested lengths of one ordered encoding.
//
// The size pass reserves one entry per nested record in pre-order (a record
// before the records inside it) and fills it when it leaves the record; the
// write pass takes the entries back in the same order. The first 16 entries
// need no allocation. A read or write that the size pass did not reserve, or
// a write pass that leaves entries untaken, means the two passes walked the
// value differently: that stops the process (in every build), since the
// encoding would be corrupt.
#ifndef FERRULE_FERROSCHEMA_SRC_SIZE_CACHE_H
#define FERRULE_FERROSCHEMA_SRC_SIZE_CACHE_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrule::ferroschema::detail {

class SizeCache {
 public:
  /// Reserves the next entry; returns its position.
  std::size_t reserve() {
    if (count_ >= kInline) overflow_.push_back(0);
    return count_++;
  }

  /// Fills a reserved entry (sizes above 4 GiB are kept as 4 GiB - 1: the
  /// encoder refuses totals past 2 GiB before it writes).
  void set(std::size_t slot, std::size_t size) {
    if (slot >= count_) unreserved_fill(slot);
    const auto value = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    if (slot < kInline) {
      inline_[slot] = value;
    } else {
      overflow_[slot - kInline] = value;
    }
  }

  /// Takes the next entry.
  [[nodiscard]] std::uint32_t next() {
    if (cursor_ >= count_) overrun();
    const std::size_t slot = cursor_++;
    return slot < kInline ? inline_[slot] : overflow_[slot - kInline];
  }

  /// Stops the process unless every reserved entry was taken.
  void expect_consumed() const {
    if (cursor_ != count_) untaken();
  }

 private:
  [[noreturn, gnu::cold]] void unreserved_fill(std::size_t slot) const;
  [[noreturn, gnu::cold]] void overrun() const;
  [[noreturn, gnu::cold]] void untaken() const;

  static constexpr std::size_t kInline = 16;
  std::uint32_t inline_[kInline] = {};
  std::vector<std::uint32_t> overflow_;
  std::size_t count_ = 0;
  std::size_t cursor_ = 0;
};

}  // namespace ferrule::ferroschema::detail

#endif  // FERRULE_FERROSCHEMA_SRC_SIZE_CACHE_H
