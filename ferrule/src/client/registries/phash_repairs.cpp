// phash_repairs.cpp - the repair map and the abortable run of one repair.
#include "ferrule/src/client/registries/phash_repairs.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::client::registries {

namespace support = ferrule::ferrobase::support;

std::size_t RepairKeyHash::operator()(const RepairKey& key) const noexcept {
  std::size_t h = std::hash<Jid>{}(key.chat);
  h ^= std::hash<std::uint64_t>{}(key.generation) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>{}(key.message_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

support::Task<void> AbortCell::wait_raised() {
  static_cast<void>(co_await token_.cancelled());
}

AbortCellPtr PhashRepairs::replace(const RepairKey& key) {
  auto fresh = std::make_shared<AbortCell>(executor_);
  AbortCellPtr aborted;
  {
    const std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(key, fresh);
    if (!inserted) {
      if (it->second->raised()) {
        aborted = fresh;  // the key was given up on: the new repair starts aborted
      } else {
        aborted = std::exchange(it->second, fresh);
      }
    }
  }
  // Woken after the lock is let go.
  if (aborted) aborted->raise();
  return fresh;
}

AbortCellPtr PhashRepairs::raise_or_insert(const RepairKey& key) {
  AbortCellPtr cell;
  {
    const std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(key, nullptr);
    if (inserted) it->second = std::make_shared<AbortCell>(executor_);
    if (it->second->raised()) return nullptr;
    cell = it->second;
  }
  cell->raise();
  return cell;
}

void PhashRepairs::finish(const RepairKey& key, const AbortCellPtr& cell) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || found->second != cell || cell->raised()) return;
  entries_.erase(found);
  if (entries_.empty()) entries_ = {};
}

void PhashRepairs::clear() {
  std::unordered_map<RepairKey, AbortCellPtr, RepairKeyHash> removed;
  {
    const std::lock_guard lock(mutex_);
    removed.swap(entries_);
  }
  for (auto& [key, cell] : removed) cell->raise();
}

std::size_t PhashRepairs::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

AbortCellPtr PhashRepairs::find(const RepairKey& key) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second;
}

support::Task<void> run_phash_repair(std::shared_ptr<PhashRepairs> repairs, RepairKey key, AbortCellPtr cell,
                                     support::Task<void> body) {
  if (!cell) {
    co_await std::move(body);
    co_return;
  }
  if (!cell->raised()) {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto executor = co_await asio::this_coro::executor;
    // The first to end wins and the other is cancelled; the group ends once
    // both have, so the body's clean-up is done before the entry is cleared.
    auto [order, body_error, abort_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(body), asio::deferred),
                                                         asio::co_spawn(executor, cell->wait_raised(), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    static_cast<void>(order);
    if (body_error) support::on_stray_exception("phash repair", body_error);
    if (abort_error) support::on_stray_exception("phash repair abort", abort_error);
  }
  repairs->finish(key, cell);
}

}  // namespace ferrule::client::registries
