// call_identity_tracker.h - a bounded record of the call identities the
// call code has seen, with the items it buffers for each of them.
//
//   std::lock_guard lock(client->call_identity_mutex());
//   if (!tracker.contains(id)) tracker.insert(id);
//   if (tracker.can_admit(id, item.heap_bytes)) tracker.buffer(id, std::move(item));
//
// Identities are kept in full while the items fit (at most 32 items and
// 1,044,736 estimated heap bytes); past that only a keyed hash of each is
// kept (at most 32), and past that the tracker is saturated and counts every
// identity as known. Not thread-safe: callers hold the tracker's mutex.
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_CALL_IDENTITY_TRACKER_H
#define FERRULE_SRC_CLIENT_REGISTRIES_CALL_IDENTITY_TRACKER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::client::registries {

/// One item buffered for an identity. Its kind and payload belong to the
/// call code; a null payload is the placeholder that only marks the
/// identity as registered.
struct BufferedCallItem {
  std::shared_ptr<const void> payload;
  /// Heap bytes the payload owns.
  std::size_t heap_bytes = 0;

  [[nodiscard]] bool is_placeholder() const noexcept { return payload == nullptr; }
};

class CallIdentityTracker {
 public:
  /// Identities kept as hashes at most; items held at most.
  static constexpr std::size_t kMaxHashes = 32;
  static constexpr std::size_t kMaxItems = 32;
  /// The estimated heap bytes the tracker may hold at most.
  static constexpr std::size_t kMaxHeapBytes = 1'044'736;
  /// The estimate's cost of one item slot and of one entry.
  static constexpr std::size_t kItemSlotBytes = 120;
  static constexpr std::size_t kEntryBytes = 24;

  /// A tracker with fresh random hash keys.
  CallIdentityTracker();
  /// A tracker with the given hash keys (tests).
  explicit CallIdentityTracker(ferrule::ferrobase::support::SipKey key) : key_(key) {}

  /// `id` becomes the current identity; every other entry and hash goes
  /// (`saturated` stays as it was).
  void retain_only(std::string_view id);
  /// True when saturated, when `id`'s hash is kept, or when `id` is kept in
  /// full with its placeholder item.
  [[nodiscard]] bool contains(std::string_view id) const;
  /// Registers `id`: in full (dropping items buffered before) when
  /// can_admit accepts it, else as a hash, else the tracker saturates.
  void insert(std::string_view id);
  /// Whether `id` with `extra` more heap bytes fits: at most 32 items in
  /// all, and the estimate below 1,044,737 bytes.
  [[nodiscard]] bool can_admit(std::string_view id, std::size_t extra) const;
  /// Appends a call-code item to `id`'s entry (which must be kept in full);
  /// false when it is not, or when the item does not fit.
  bool buffer(std::string_view id, BufferedCallItem item);

  [[nodiscard]] bool saturated() const noexcept { return saturated_; }
  [[nodiscard]] const std::optional<std::string>& current() const noexcept { return current_; }
  [[nodiscard]] std::size_t hash_count() const noexcept { return hashes_.size(); }
  [[nodiscard]] std::size_t entry_count() const noexcept { return entries_.size(); }
  /// Items buffered in all entries.
  [[nodiscard]] std::size_t item_count() const noexcept;
  /// Whether anything is kept (entries); the call-identity update is skipped
  /// on an empty tracker.
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

 private:
  [[nodiscard]] std::uint64_t hash_of(std::string_view id) const noexcept;
  [[nodiscard]] std::size_t estimate(std::string_view id, std::size_t extra) const;

  ferrule::ferrobase::support::SipKey key_;
  std::vector<std::uint64_t> hashes_;
  std::optional<std::string> current_;
  std::unordered_map<std::string, std::vector<BufferedCallItem>> entries_;
  bool saturated_ = false;
};

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_CALL_IDENTITY_TRACKER_H
