// fetch_flights.h - the users whose device lists are being fetched from the
// server right now, so that concurrent lookups of the same users share one
// usync query instead of each sending their own.
//
//   auto claim = flights.claim(users);        // the users nobody fetches yet
//   ... query the server for claim.mine, apply the answer ...
//   claim.finish(ok);                         // wakes the waiters
//   for (auto& flight : claim.others) co_await flight->wait();
//
// Only users in flight are held, so the table is bounded by the lookups
// running at once. Used on the account's executor; the table's own mutex
// makes it safe from any thread.
#ifndef FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_FETCH_FLIGHTS_H
#define FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_FETCH_FLIGHTS_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::client::device_topology {

/// One fetch in flight: its holder keeps `gate` locked until it is done.
class FetchFlight {
 public:
  FetchFlight();
  /// Waits until the fetch is over; true when it succeeded.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> wait();

 private:
  friend class FetchFlights;
  ferrule::ferrobase::support::AsyncMutex gate_;
  std::optional<ferrule::ferrobase::support::AsyncHold> held_;
  bool ok_ = false;
};

class FetchFlights {
 public:
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    /// Ends the claim as failed when finish() was not called.
    ~Claim();

    /// Indexes (into the claimed list) of the users this claim fetches.
    std::vector<std::size_t> mine;
    /// The flights of users someone else fetches, one per such user.
    std::vector<std::shared_ptr<FetchFlight>> others;

    /// Marks this claim's users as fetched (`ok`) or failed, removes them
    /// from the table and wakes their waiters. Idempotent.
    void finish(bool ok);

   private:
    friend class FetchFlights;
    FetchFlights* owner_ = nullptr;
    std::shared_ptr<FetchFlight> flight_;
    std::vector<std::string> users_;
  };

  /// Claims every user of `users` (texts, distinct) that no one fetches
  /// yet; the others are returned as flights to wait for.
  [[nodiscard]] Claim claim(const std::vector<std::string>& users);
  /// Users in flight (tests and diagnostics).
  [[nodiscard]] std::size_t in_flight() const;
  /// How many times a claim found a user already in flight and was handed
  /// that flight to wait for (tests and diagnostics).
  [[nodiscard]] std::size_t shared_count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<FetchFlight>> flights_;
  std::size_t shared_ = 0;
};

}  // namespace ferrule::client::device_topology

#endif  // FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_FETCH_FLIGHTS_H
