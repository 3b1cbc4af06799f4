#include "ferrule/src/pdo/pdo_services.h"

#include <utility>

#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/client/client.h"

namespace ferrule::pdo {

SnapshotRecoveryAsks::SnapshotRecoveryAsks(std::shared_ptr<const ferrule::ferrobase::support::Clock> clock)
    : clock_(std::move(clock)) {}

bool SnapshotRecoveryAsks::outstanding(const SnapshotRecoveryAsk& ask) const {
  const auto now = clock_->now();
  const auto age = now > ask.time ? std::chrono::duration_cast<std::chrono::seconds>(now - ask.time)
                                  : std::chrono::seconds{0};
  return age < (ask.answered ? kAnsweredAskWindow : kUnansweredAskWindow);
}

ferrule::ferrobase::support::Task<std::optional<std::string>> SnapshotRecoveryAsks::claim(std::string request_id) {
  auto locking = lock_.lock();
  auto held = co_await std::move(locking);
  for (auto& [name, ask] : asks_) {
    if (ask.answered || ask.request_id != request_id) continue;
    ask.answered = true;
    ask.time = clock_->now();
    co_return name;
  }
  co_return std::nullopt;
}

ferrule::ferrobase::support::Task<std::optional<std::string>> SnapshotRecoveryAsks::take(std::string request_id) {
  auto locking = lock_.lock();
  auto held = co_await std::move(locking);
  for (auto it = asks_.begin(); it != asks_.end(); ++it) {
    if (it->second.request_id != request_id) continue;
    std::string name = it->first;
    asks_.erase(it);
    co_return name;
  }
  co_return std::nullopt;
}

ferrule::ferrobase::support::Task<bool> SnapshotRecoveryAsks::begin(std::string collection) {
  auto locking = lock_.lock();
  auto held = co_await std::move(locking);
  if (const auto found = asks_.find(collection); found != asks_.end() && outstanding(found->second)) co_return false;
  asks_.insert_or_assign(std::move(collection), SnapshotRecoveryAsk{std::nullopt, clock_->now(), false});
  co_return true;
}

ferrule::ferrobase::support::Task<void> SnapshotRecoveryAsks::set_request_id(std::string collection,
                                                                            std::string request_id) {
  auto locking = lock_.lock();
  auto held = co_await std::move(locking);
  if (const auto found = asks_.find(collection); found != asks_.end()) found->second.request_id = std::move(request_id);
}

ferrule::ferrobase::support::Task<std::optional<SnapshotRecoveryAsk>> SnapshotRecoveryAsks::find(
    std::string collection) {
  auto locking = lock_.lock();
  auto held = co_await std::move(locking);
  if (const auto found = asks_.find(collection); found != asks_.end()) co_return found->second;
  co_return std::nullopt;
}

PdoState::PdoState(PdoServices services, std::shared_ptr<const ferrule::ferrobase::support::Clock> clock)
    : services_(std::move(services)), asks_(std::make_shared<SnapshotRecoveryAsks>(std::move(clock))) {}

std::shared_ptr<const PdoState> PdoState::install(ferrule::client::Client& client, PdoServices services) {
  auto fresh = std::make_shared<const PdoState>(std::move(services), client.clock());
  return std::static_pointer_cast<const PdoState>(client.install_pdo_slot(std::move(fresh)));
}

std::shared_ptr<const PdoState> PdoState::installed(const ferrule::client::Client& client) {
  return std::static_pointer_cast<const PdoState>(client.pdo_slot());
}

}  // namespace ferrule::pdo
