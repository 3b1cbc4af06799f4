// sync_size.h - how many history-sync tasks are in flight and how many
// blob bytes they hold, for the client's memory accounting.
//
//   auto handle = counter->acquire(inline_length);  // one task in flight
//   handle.resize(blob.size());                      // once the blob is in hand
//   // dropping the handle releases its bytes and the task
//
// A counter's reset() starts a new generation: handles of the old one no
// longer change the totals.
#ifndef FERRULE_SRC_HISTORY_SYNC_SYNC_SIZE_H
#define FERRULE_SRC_HISTORY_SYNC_SYNC_SIZE_H

#include <cstdint>
#include <memory>
#include <mutex>

namespace ferrule::history_sync {

class SyncSizeHandle;

/// The totals of one client's history-sync tasks. Thread-safe.
class SyncSizeCounter : public std::enable_shared_from_this<SyncSizeCounter> {
 public:
  [[nodiscard]] static std::shared_ptr<SyncSizeCounter> create();

  /// One more task in flight holding `bytes` (both saturating; peaks kept).
  [[nodiscard]] SyncSizeHandle acquire(std::uint64_t bytes);

  [[nodiscard]] std::uint64_t total_bytes() const;
  [[nodiscard]] std::uint64_t peak_bytes() const;
  [[nodiscard]] std::uint64_t active_tasks() const;
  [[nodiscard]] std::uint64_t peak_tasks() const;
  /// Forgets every task in flight and starts a new generation.
  void reset();

 private:
  friend class SyncSizeHandle;
  SyncSizeCounter() = default;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t active_ = 0;
  std::uint64_t peak_active_ = 0;
};

/// One task's share of a SyncSizeCounter; releases it when dropped.
class SyncSizeHandle {
 public:
  SyncSizeHandle() = default;
  SyncSizeHandle(SyncSizeHandle&& other) noexcept;
  SyncSizeHandle& operator=(SyncSizeHandle&& other) noexcept;
  SyncSizeHandle(const SyncSizeHandle&) = delete;
  SyncSizeHandle& operator=(const SyncSizeHandle&) = delete;
  ~SyncSizeHandle() { release(); }

  /// The task now holds `bytes`: the counter's total moves by the
  /// difference (saturating at 0 and at the largest value).
  void resize(std::uint64_t bytes);
  /// Gives the bytes and the task back; later calls do nothing.
  void release() noexcept;
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

 private:
  friend class SyncSizeCounter;
  SyncSizeHandle(std::shared_ptr<SyncSizeCounter> counter, std::uint64_t generation,
                 std::uint64_t size) noexcept
      : counter_(std::move(counter)), generation_(generation), size_(size) {}
  std::shared_ptr<SyncSizeCounter> counter_;
  std::uint64_t generation_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace ferrule::history_sync

#endif  // FERRULE_SRC_HISTORY_SYNC_SYNC_SIZE_H
