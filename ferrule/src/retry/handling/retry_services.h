// retry_services.h - what answering retry receipts uses of later parts of
// the client (the device registry's lookups and syncs, group metadata, the
// outgoing encryption's resolver), and the state one client's retry
// handling keeps between receipts: the retries in flight, when each
// device's session was last recreated, the resend rate limiter and the
// optional admission policy.
//
//   auto state = RetryState::create(client, services);
//   receipts::RetryReceiptEntry::of(client)->set_handler(retry_receipt_handler(state));
//
// Every service may be left empty; the comment of each says what happens
// then. The state is shared by all the client's retry tasks.
#ifndef FERRULE_SRC_RETRY_HANDLING_RETRY_SERVICES_H
#define FERRULE_SRC_RETRY_HANDLING_RETRY_SERVICES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/retry/handling/resend_rate_limiter.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::send::encrypt {
class EncryptResolver;
}  // namespace ferrule::send::encrypt

namespace ferrule::retry::handling {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using ferrule::ferrobase::support::Task;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;

/// An application's say on group and status retries of other accounts.
class RetryAdmission {
 public:
  virtual ~RetryAdmission() = default;
  /// True admits the retry of `requester` in `chat` with attempt `count`.
  [[nodiscard]] virtual bool admit(const Jid& chat, const Jid& requester, std::uint8_t count) = 0;
};

struct RetryServices {
  /// Whether the device registry lists device `device` of `user` (bare).
  /// Empty: no device counts as known, so every retry waits for a sync.
  std::function<Task<bool>(ClientPtr client, Jid user, std::uint16_t device)> check_device;
  /// Queues a device-list sync of `user` (bare): at once for a live
  /// receipt, after the offline delivery for an offline one. Must not wait.
  /// Empty: nothing is synced.
  std::function<void(ClientPtr client, Jid user, bool offline)> queue_device_sync;
  /// The group's metadata, fetched when not cached; none when it cannot be
  /// had. Empty: the client's group cache alone.
  std::function<Task<std::optional<GroupRoutingInfo>>(ClientPtr client, Jid group)> group_info;
  /// The outgoing encryption's resolver (pre-key fetches, session locks)
  /// for a resend. Empty, or null: resends fail.
  std::function<std::shared_ptr<ferrule::send::encrypt::EncryptResolver>(ClientPtr client)> encrypt_resolver;
  /// The stored account identity key of `user` (bare), for checking a
  /// companion's signed identity in a key bundle. Empty: the identity the
  /// Signal store holds for the user's primary device.
  std::function<Task<std::optional<std::array<std::uint8_t, 32>>>(ClientPtr client, Jid user)> account_key;
  /// Admission of group and status retries from other accounts; null
  /// admits every retry.
  std::shared_ptr<RetryAdmission> admission;
  /// The resend rate limiter's settings.
  ResendLimits resend_limits;
  /// Devices whose last session recreation is remembered (0 is taken as 1).
  std::size_t recreation_history_capacity = 5'000;
};

/// One client's retry handling state.
class RetryState {
 public:
  /// `clock` must not be null.
  RetryState(std::shared_ptr<const ferrule::ferrobase::support::Clock> clock, RetryServices services);
  /// The state over the client's clock.
  [[nodiscard]] static std::shared_ptr<RetryState> create(const ferrule::client::Client& client,
                                                          RetryServices services);

  [[nodiscard]] const RetryServices& services() const noexcept { return services_; }
  [[nodiscard]] ResendRateLimiter& limiter() noexcept { return limiter_; }
  [[nodiscard]] const std::shared_ptr<const ferrule::ferrobase::support::Clock>& clock() const noexcept {
    return clock_;
  }

  /// Inserts `key` into the retries in flight; false when it is there.
  [[nodiscard]] bool begin_retry(const std::string& key);
  /// Removes `key`.
  void end_retry(const std::string& key);
  [[nodiscard]] std::size_t retries_in_flight() const;

  /// When a session with `device` was last recreated here, if remembered.
  [[nodiscard]] std::optional<ferrule::ferrobase::support::Clock::TimePoint> last_recreation(
      const std::string& device) const;
  /// Remembers `at` as the last recreation for `device`; a full history
  /// forgets its oldest entry.
  void record_recreation(const std::string& device, ferrule::ferrobase::support::Clock::TimePoint at);

 private:
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_;
  RetryServices services_;
  ResendRateLimiter limiter_;
  mutable std::mutex mutex_;
  std::unordered_set<std::string> in_flight_;
  std::unordered_map<std::string, ferrule::ferrobase::support::Clock::TimePoint> recreations_;
  std::list<std::string> recreation_order_;
};

/// Owns one key of the retries in flight and removes it when destroyed.
class RetryInFlightGuard {
 public:
  RetryInFlightGuard(std::shared_ptr<RetryState> state, std::string key)
      : state_(std::move(state)), key_(std::move(key)) {}
  RetryInFlightGuard(const RetryInFlightGuard&) = delete;
  RetryInFlightGuard& operator=(const RetryInFlightGuard&) = delete;
  RetryInFlightGuard(RetryInFlightGuard&& other) noexcept
      : state_(std::move(other.state_)), key_(std::move(other.key_)) {}
  RetryInFlightGuard& operator=(RetryInFlightGuard&&) = delete;
  ~RetryInFlightGuard() {
    if (state_) state_->end_retry(key_);
  }

 private:
  std::shared_ptr<RetryState> state_;
  std::string key_;
};

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_RETRY_SERVICES_H
