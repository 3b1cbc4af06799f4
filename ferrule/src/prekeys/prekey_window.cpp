// prekey_window.cpp - the window plans.
#include "ferrule/src/prekeys/prekey_window.h"

#include <algorithm>

namespace ferrule::prekeys {

namespace {
constexpr std::uint64_t kIdLimit = std::uint64_t{kMaxPreKeyId} + 1;  // 16,777,216
}  // namespace

std::uint32_t clamp_wanted(std::size_t wanted) noexcept {
  if (wanted < kMinBatch + 1) return kMinBatch;
  if (wanted > kMaxBatch) return kMaxBatch;
  return static_cast<std::uint32_t>(wanted);
}

BatchPlan plan_batch(std::uint32_t next, std::uint32_t first, std::uint32_t max_id, std::uint32_t wanted) noexcept {
  BatchPlan plan;
  plan.initialising = first == 0;
  if (window_valid(next, first)) {
    const std::uint32_t available = next - first;
    const std::uint32_t reuse = std::min(wanted, available);
    const std::uint32_t fresh = wanted - reuse;
    const bool passes_from_first = std::uint64_t{first} + wanted > kIdLimit;
    const bool passes_from_next = wanted > available && std::uint64_t{next} + fresh > kIdLimit;
    if (passes_from_first || passes_from_next) {
      plan.start = 1;
      plan.reuse = 0;
      plan.fresh = wanted;
      plan.first_fresh = 1;
      plan.end = wanted + 1;
      return plan;
    }
    plan.start = first;
    plan.reuse = reuse;
    plan.fresh = fresh;
    plan.first_fresh = next;
    plan.end = next + fresh;
    return plan;
  }
  if (next != 0) max_id = std::max(max_id, next - 1);
  const std::uint32_t s = max_id % kMaxPreKeyId;
  plan.start = std::uint64_t{s} + wanted < kIdLimit ? s + 1 : 1;
  plan.reuse = 0;
  plan.fresh = wanted;
  plan.first_fresh = plan.start;
  plan.end = plan.start + wanted;
  return plan;
}

SinglePlan plan_single(std::uint32_t next, std::uint32_t first, std::uint32_t max_id) noexcept {
  SinglePlan plan;
  if (window_valid(next, first)) {
    if (first > kMaxPreKeyId || (first == next && next > kMaxPreKeyId)) {
      plan.start = 1;
      plan.fresh_one = true;
      plan.first_fresh = 1;
      return plan;
    }
    plan.start = first;
    plan.reuse_one = first < next;
    plan.fresh_one = first == next;
    plan.first_fresh = next;
    return plan;
  }
  if (next != 0) max_id = std::max(max_id, next - 1);
  const std::uint32_t s = max_id % kMaxPreKeyId;
  plan.start = s + 1;
  plan.fresh_one = true;
  plan.first_fresh = s + 1;
  return plan;
}

std::uint32_t refill_id(std::uint32_t next, std::uint32_t start) noexcept {
  const std::uint32_t candidate = std::max(next, saturating_next(start));
  return candidate > kMaxPreKeyId ? 1 : candidate;
}

Watermarks after_consuming(std::uint32_t id, std::uint32_t next) noexcept {
  if (id < kMaxPreKeyId) return {.next = next, .first = id + 1};
  return {.next = next >= kIdLimit ? 1 : next, .first = 1};
}

}  // namespace ferrule::prekeys
