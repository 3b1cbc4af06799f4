// response_waiters.cpp - the waiter table and its guard.
#include "ferrule/src/client/response_waiters.h"

#include <limits>
#include <utility>

namespace ferrule::client {

std::uint64_t* ResponseWaiter::sweep_generation() noexcept {
  if (auto* check = std::get_if<PhashCheck>(&kind)) return &check->generation;
  if (auto* check = std::get_if<Phash>(&kind)) return &check->generation;
  if (auto* check = std::get_if<GenerationPhash>(&kind)) return &check->generation;
  return nullptr;
}

ResponseWaiters::ResponseWaiters(std::shared_ptr<std::atomic<std::uint64_t>> streaming_count,
                                 std::uint64_t last_sequence)
    : last_sequence_(last_sequence), streaming_count_(std::move(streaming_count)) {}

std::uint64_t ResponseWaiters::next_sequence() noexcept {
  // Wraps past the largest value to 1: 0 means "not registered".
  last_sequence_ = last_sequence_ == std::numeric_limits<std::uint64_t>::max() ? 1 : last_sequence_ + 1;
  return last_sequence_;
}

void ResponseWaiters::count_in(const ResponseWaiter& waiter) noexcept {
  if (waiter.is_streaming()) streaming_count_->fetch_add(1);
}

void ResponseWaiters::count_out(const ResponseWaiter& waiter) noexcept {
  if (waiter.is_streaming()) streaming_count_->fetch_sub(1);
}

std::uint64_t ResponseWaiters::try_insert(std::string id, ResponseWaiter waiter) {
  if (entries_.contains(std::string_view(id))) return 0;
  if (auto* sweep = waiter.sweep_generation()) *sweep = generation_;
  const auto sequence = next_sequence();
  count_in(waiter);
  entries_.emplace(std::move(id), Entry{std::move(waiter), sequence});
  return sequence;
}

std::optional<ResponseWaiter> ResponseWaiters::insert(std::string id, ResponseWaiter waiter) {
  if (auto* sweep = waiter.sweep_generation()) *sweep = generation_;
  const auto sequence = next_sequence();
  count_in(waiter);
  const auto found = entries_.find(std::string_view(id));
  if (found == entries_.end()) {
    entries_.emplace(std::move(id), Entry{std::move(waiter), sequence});
    return std::nullopt;
  }
  auto replaced = std::exchange(found->second, Entry{std::move(waiter), sequence});
  count_out(replaced.waiter);
  return std::move(replaced.waiter);
}

std::optional<ResponseWaiter> ResponseWaiters::remove(std::string_view id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  auto waiter = std::move(found->second.waiter);
  entries_.erase(found);
  count_out(waiter);
  return waiter;
}

bool ResponseWaiters::remove_if_sequence(std::string_view id, std::uint64_t sequence) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.sequence != sequence) return false;
  count_out(found->second.waiter);
  entries_.erase(found);
  return true;
}

std::optional<StreamedIqCallback> ResponseWaiters::remove_streaming(std::string_view id) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || !found->second.waiter.is_streaming()) return std::nullopt;
  auto callback = std::move(std::get<ResponseWaiter::StreamingIq>(found->second.waiter.kind).callback);
  entries_.erase(found);
  streaming_count_->fetch_sub(1);
  return callback;
}

std::size_t ResponseWaiters::sweep_phash_checks() {
  const auto current = generation_;
  const auto dropped = std::erase_if(entries_, [current](const auto& item) {
    const auto* sweep = item.second.waiter.sweep_generation();
    return sweep != nullptr && *sweep < current;
  });
  generation_ = current + 1;
  return dropped;
}

std::vector<ResponseWaiter> ResponseWaiters::take_all() {
  std::vector<ResponseWaiter> out;
  out.reserve(entries_.size());
  for (auto& [id, entry] : entries_) out.push_back(std::move(entry.waiter));
  entries_.clear();
  streaming_count_->store(0);
  return out;
}

bool ResponseWaiters::contains(std::string_view id) const { return entries_.find(id) != entries_.end(); }

std::optional<std::uint64_t> ResponseWaiters::sequence_of(std::string_view id) const {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second.sequence;
}

WaiterTable::WaiterTable() : waiters(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

void WaiterGuard::release() noexcept {
  if (!table_) return;
  const auto table = std::move(table_);
  std::optional<ResponseWaiter> dropped;
  {
    const std::lock_guard lock(table->mutex);
    // The entry is taken out under the lock and dropped after it, so a
    // waiter's clean-up never runs with the table locked.
    if (table->waiters.sequence_of(id_) == sequence_) dropped = table->waiters.remove(id_);
  }
  id_.clear();
}

}  // namespace ferrule::client
