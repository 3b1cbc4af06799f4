// prekey_window.h - the plan of one pre-key batch or one retry pre-key over
// the device record's pre-key window [first_unupload_pre_key_id,
// next_pre_key_id): which ids are offered again from the window, which new
// ids are generated and where the window ends up. Pure; the callers hold
// the pre-key lock while they act on a plan.
//
//   const auto plan = plan_batch(device.next_pre_key_id, device.first_unupload_pre_key_id, max_id, 50);
//   ... reuse plan.reuse ids from plan.start, generate plan.fresh from plan.first_fresh ...
#ifndef FERRULE_SRC_PREKEYS_PREKEY_WINDOW_H
#define FERRULE_SRC_PREKEYS_PREKEY_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ferrule::prekeys {

/// The highest one-time pre-key id; ids run 1..kMaxPreKeyId (24 bits).
inline constexpr std::uint32_t kMaxPreKeyId = 0xFFFFFF;
/// Smallest and largest batch sizes.
inline constexpr std::uint32_t kMinBatch = 5;
inline constexpr std::uint32_t kMaxBatch = 65'535;

/// The wanted count clamped to kMinBatch..kMaxBatch (0 to 5 give 5).
[[nodiscard]] std::uint32_t clamp_wanted(std::size_t wanted) noexcept;

/// Whether [first, next) is a usable window: 1 <= first <= next.
[[nodiscard]] constexpr bool window_valid(std::uint32_t next, std::uint32_t first) noexcept {
  return first >= 1 && first <= next;
}

/// The plan of one upload batch.
struct BatchPlan {
  std::uint32_t start = 0;        ///< window start written before the upload
  std::uint32_t reuse = 0;        ///< ids offered again from start on
  std::uint32_t fresh = 0;        ///< new keys generated
  std::uint32_t first_fresh = 0;  ///< id of the first new key
  std::uint32_t end = 0;          ///< new next_pre_key_id
  bool initialising = false;      ///< the window was never set up
  friend bool operator==(const BatchPlan&, const BatchPlan&) = default;
};

/// Plans a batch of `wanted` keys (already clamped) from the watermarks and
/// the highest stored id. A window that would pass kMaxPreKeyId restarts
/// at id 1.
[[nodiscard]] BatchPlan plan_batch(std::uint32_t next, std::uint32_t first, std::uint32_t max_id,
                                   std::uint32_t wanted) noexcept;

/// The plan of one retry pre-key.
struct SinglePlan {
  std::uint32_t start = 0;
  bool reuse_one = false;  ///< the key comes from the window head
  bool fresh_one = false;  ///< a new key is generated under first_fresh
  std::uint32_t first_fresh = 0;
  friend bool operator==(const SinglePlan&, const SinglePlan&) = default;
};

/// Plans one retry pre-key (a one-key batch).
[[nodiscard]] SinglePlan plan_single(std::uint32_t next, std::uint32_t first, std::uint32_t max_id) noexcept;

/// The id of a key generated because the window [start, next) is fully
/// gone from the store: max(next, start + 1), 1 when that passes the range.
[[nodiscard]] std::uint32_t refill_id(std::uint32_t next, std::uint32_t start) noexcept;

/// The watermarks after `id` was handed out from the window head:
/// (next, first).
struct Watermarks {
  std::uint32_t next = 0;
  std::uint32_t first = 0;
  friend bool operator==(const Watermarks&, const Watermarks&) = default;
};
[[nodiscard]] Watermarks after_consuming(std::uint32_t id, std::uint32_t next) noexcept;

/// One past `id`, staying at the largest 32-bit value.
[[nodiscard]] constexpr std::uint32_t saturating_next(std::uint32_t id) noexcept {
  return id == UINT32_MAX ? id : id + 1;
}

}  // namespace ferrule::prekeys

#endif  // FERRULE_SRC_PREKEYS_PREKEY_WINDOW_H
