// inflight_sessions.h - the registry of session establishments in progress,
// keyed by Signal address text: one caller establishes a given address at
// a time, the others wait for it.
//
//   auto claim = registry->claim(devices);        // under the registry lock, once
//   ... establish the sessions of claim.claimed() ...
//   claim.complete(addresses);                    // wakes their waiters: done
//   // dropping the claim abandons the rest: waiters wake and retry them
//   auto abandoned = co_await wait_for_inflight_sessions(claim.take_waits());
//
// The registry's lock is a plain mutex held only while entries are made,
// looked up or removed; nothing waits while holding it. Thread-safe.
#ifndef FERRULE_SRC_CLIENT_SESSIONS_INFLIGHT_SESSIONS_H
#define FERRULE_SRC_CLIENT_SESSIONS_INFLIGHT_SESSIONS_H

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client::sessions {

using ferrule::ferrobase::binary::Jid;

/// One establishment in progress: its completed flag and completion event.
struct InflightEntry;

class InflightSessions;

/// A device another caller is establishing, with that caller's entry.
struct InflightWait {
  Jid device;
  std::shared_ptr<InflightEntry> entry;
};

/// What one caller holds after claiming. Move-only; destroying it abandons
/// every claim it still holds (entries removed where still its own, their
/// waiters woken with the completed flag false).
class SessionClaim {
 public:
  struct Claimed {
    Jid device;
    std::string address;
    std::shared_ptr<InflightEntry> entry;
  };

  SessionClaim() = default;
  SessionClaim(SessionClaim&& other) noexcept = default;
  SessionClaim& operator=(SessionClaim&& other) noexcept;
  SessionClaim(const SessionClaim&) = delete;
  SessionClaim& operator=(const SessionClaim&) = delete;
  ~SessionClaim();

  /// The devices this caller claimed and still holds, in claim order.
  [[nodiscard]] const std::vector<Claimed>& claimed() const noexcept { return claimed_; }
  /// The devices other callers hold, in the order asked.
  [[nodiscard]] const std::vector<InflightWait>& waits() const noexcept { return waits_; }
  /// Hands the wait list over (the claim keeps its own claims).
  [[nodiscard]] std::vector<InflightWait> take_waits() noexcept { return std::move(waits_); }

  /// Completes the held claims of `devices`: completed flag set, entry
  /// removed from the registry, waiters woken. Unknown devices are ignored.
  void complete(std::span<const Jid> devices);
  /// Abandons every claim still held (what the destructor does).
  void abandon_all();

 private:
  friend class InflightSessions;
  void release(std::vector<Claimed> released, bool completed);

  std::shared_ptr<InflightSessions> registry_;
  std::vector<Claimed> claimed_;
  std::vector<InflightWait> waits_;
};

class InflightSessions : public std::enable_shared_from_this<InflightSessions> {
 public:
  /// A registry whose completion events run their bookkeeping on
  /// `runtime`'s executor.
  [[nodiscard]] static std::shared_ptr<InflightSessions> create(
      std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime);
  InflightSessions(const InflightSessions&) = delete;
  InflightSessions& operator=(const InflightSessions&) = delete;

  /// Under the registry lock, for each device in order: a new entry claimed
  /// by this caller when its address has none, otherwise a wait on the
  /// existing entry. A device listed twice is claimed once and waited for
  /// once (on its own entry).
  [[nodiscard]] SessionClaim claim(std::span<const Jid> devices);

  /// Entries in the registry now (tests and diagnostics).
  [[nodiscard]] std::size_t size() const;

 private:
  explicit InflightSessions(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime)
      : runtime_(std::move(runtime)) {}
  friend class SessionClaim;
  /// Removes each entry that is still the given one.
  void remove_if_own(std::span<const SessionClaim::Claimed> claims);

  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime_;
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<InflightEntry>, std::less<>> entries_;
};

/// The Signal address text of a device (the registry's and the Signal
/// cache's key).
[[nodiscard]] std::string signal_address_text(const Jid& device);

/// Waits, in order, for each entry to be completed or abandoned; returns the
/// devices whose entry was abandoned (completed flag false), in order. A
/// wait that is cancelled counts the device as abandoned.
[[nodiscard]] ferrule::ferrobase::support::Task<std::vector<Jid>> wait_for_inflight_sessions(
    std::vector<InflightWait> waits);

}  // namespace ferrule::client::sessions

#endif  // FERRULE_SRC_CLIENT_SESSIONS_INFLIGHT_SESSIONS_H
