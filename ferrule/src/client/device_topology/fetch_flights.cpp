#include "ferrule/src/client/device_topology/fetch_flights.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

namespace ferrule::client::device_topology {

FetchFlight::FetchFlight() { held_ = gate_.try_lock(); }

ferrule::ferrobase::support::Task<bool> FetchFlight::wait() {
  auto pass = co_await gate_.lock();
  pass.release();
  co_return ok_;
}

FetchFlights::Claim::Claim(Claim&& other) noexcept
    : mine(std::move(other.mine)),
      others(std::move(other.others)),
      owner_(std::exchange(other.owner_, nullptr)),
      flight_(std::move(other.flight_)),
      users_(std::move(other.users_)) {}

FetchFlights::Claim& FetchFlights::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    finish(false);
    mine = std::move(other.mine);
    others = std::move(other.others);
    owner_ = std::exchange(other.owner_, nullptr);
    flight_ = std::move(other.flight_);
    users_ = std::move(other.users_);
  }
  return *this;
}

FetchFlights::Claim::~Claim() { finish(false); }

void FetchFlights::Claim::finish(bool ok) {
  if (!owner_) return;
  {
    const std::lock_guard lock(owner_->mutex_);
    for (const auto& user : users_) {
      const auto it = owner_->flights_.find(user);
      if (it != owner_->flights_.end() && it->second == flight_) owner_->flights_.erase(it);
    }
  }
  owner_ = nullptr;
  flight_->ok_ = ok;
  // Wakes the waiters; each passes the gate in turn and reads ok_.
  if (flight_->held_) flight_->held_->release();
  flight_->held_.reset();
}

FetchFlights::Claim FetchFlights::claim(const std::vector<std::string>& users) {
  Claim claim;
  auto flight = std::make_shared<FetchFlight>();
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < users.size(); ++i) {
    const auto [it, fresh] = flights_.try_emplace(users[i], flight);
    if (fresh) {
      claim.mine.push_back(i);
      claim.users_.push_back(users[i]);
    } else if (it->second != flight) {
      claim.others.push_back(it->second);
      ++shared_;
    }
  }
  if (!claim.users_.empty()) {
    claim.owner_ = this;
    claim.flight_ = std::move(flight);
  }
  return claim;
}

std::size_t FetchFlights::in_flight() const {
  const std::lock_guard lock(mutex_);
  return flights_.size();
}

std::size_t FetchFlights::shared_count() const {
  const std::lock_guard lock(mutex_);
  return shared_;
}

}  // namespace ferrule::client::device_topology
