// media_conn_refresh.h - one media-connection refresh at a time, shared by
// every task that needs it.
//
//   auto started = slot->join_or_start([] { return std::make_shared<Attempt>(...); });
//   if (auto* guard = std::get_if<MediaConnRefresh<Attempt>>(&started)) {
//     ... refresh, publish the result on guard->attempt() ...
//   } else {
//     ... wait on std::get<std::shared_ptr<Attempt>>(started) ...
//   }
//   // the guard's end empties the slot, unless a newer attempt took it over
//
// The slot names the attempt in progress. Joining and starting happen under
// the slot's lock, so two tasks never both start a refresh. Releasing
// compares attempts by identity (the same shared object), never by value.
// The lock is a plain mutex held for one look or one swap; nothing waits
// while holding it.
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_MEDIA_CONN_REFRESH_H
#define FERRULE_SRC_CLIENT_REGISTRIES_MEDIA_CONN_REFRESH_H

#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace ferrule::client::registries {

template <class Attempt>
class MediaConnRefreshSlot;

/// Held by the task running one refresh attempt. Move-only; its end (or
/// release()) empties the slot when the slot still names this attempt.
template <class Attempt>
class MediaConnRefresh {
 public:
  MediaConnRefresh(std::shared_ptr<MediaConnRefreshSlot<Attempt>> slot,
                   std::shared_ptr<Attempt> attempt) noexcept
      : slot_(std::move(slot)), attempt_(std::move(attempt)) {}
  MediaConnRefresh(MediaConnRefresh&& other) noexcept = default;
  MediaConnRefresh& operator=(MediaConnRefresh&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
      attempt_ = std::move(other.attempt_);
    }
    return *this;
  }
  MediaConnRefresh(const MediaConnRefresh&) = delete;
  MediaConnRefresh& operator=(const MediaConnRefresh&) = delete;
  ~MediaConnRefresh() { release(); }

  /// The attempt this guard runs (null once released).
  [[nodiscard]] const std::shared_ptr<Attempt>& attempt() const noexcept { return attempt_; }

  /// Empties the slot when it still names this guard's attempt; a newer
  /// attempt is left in place. Then lets go of the slot and the attempt.
  void release() noexcept {
    if (slot_ && attempt_) slot_->clear_if(attempt_);
    slot_.reset();
    attempt_.reset();
  }

 private:
  std::shared_ptr<MediaConnRefreshSlot<Attempt>> slot_;
  std::shared_ptr<Attempt> attempt_;
};

/// The shared slot naming the refresh attempt in progress, if any.
template <class Attempt>
class MediaConnRefreshSlot : public std::enable_shared_from_this<MediaConnRefreshSlot<Attempt>> {
 public:
  /// Either the attempt already in progress (wait on it) or a guard for a
  /// new one made by `make` and named in the slot (run it).
  using Started = std::variant<std::shared_ptr<Attempt>, MediaConnRefresh<Attempt>>;

  [[nodiscard]] static std::shared_ptr<MediaConnRefreshSlot> create() {
    return std::shared_ptr<MediaConnRefreshSlot>(new MediaConnRefreshSlot());
  }

  /// Under the lock: joins the attempt in progress, or names a new one
  /// from `make` (called under the lock; it must not wait) and returns
  /// its guard.
  template <class Make>
  [[nodiscard]] Started join_or_start(Make&& make) {
    const std::lock_guard guard(mutex_);
    if (current_) return Started(std::in_place_index<0>, current_);
    current_ = std::forward<Make>(make)();
    return Started(std::in_place_index<1>, this->shared_from_this(), current_);
  }

  /// Names `attempt` in the slot, replacing any other (a forced refresh
  /// takes over); the returned guard owns it.
  [[nodiscard]] MediaConnRefresh<Attempt> take_over(std::shared_ptr<Attempt> attempt) {
    const std::lock_guard guard(mutex_);
    current_ = attempt;
    return MediaConnRefresh<Attempt>(this->shared_from_this(), std::move(attempt));
  }

  /// The attempt in progress, or null.
  [[nodiscard]] std::shared_ptr<Attempt> current() const {
    const std::lock_guard guard(mutex_);
    return current_;
  }

 private:
  friend class MediaConnRefresh<Attempt>;
  MediaConnRefreshSlot() = default;

  void clear_if(const std::shared_ptr<Attempt>& attempt) noexcept {
    const std::lock_guard guard(mutex_);
    if (current_ == attempt) current_.reset();
  }

  mutable std::mutex mutex_;
  std::shared_ptr<Attempt> current_;
};

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_MEDIA_CONN_REFRESH_H
