// pre_key_ids.h - handing out one-time pre-key ids inside the 24-bit window
// the wire carries.
//
// Ids run 1, 2, ..., kMaxPreKeyId, then start again at 1 (0 is never used).
// After a wrap the low ids may still belong to keys the store holds (keys a
// peer has not used yet); handing one of them out again would give two keys
// the same id, so such ids are passed over:
//
//   ORVO_TRY(run, allocate_pre_key_ids(device.next_pre_key_id, 50,
//                                      [&](std::uint32_t id) { return stored_ids.contains(id); }));
//   ... generate keys with run.ids ..., then store run.next as the next id.
#ifndef FERRULE_FERROBASE_SRC_IQ_PREKEYS_PRE_KEY_IDS_H
#define FERRULE_FERROBASE_SRC_IQ_PREKEYS_PRE_KEY_IDS_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "ferrule/ferrobase/src/iq/prekeys/prekey_nodes.h"

namespace ferrule::ferrobase::iq::prekeys {

/// The id that follows `id`: id + 1, and 1 after kMaxPreKeyId. An id
/// outside the window (0, or beyond kMaxPreKeyId) is followed by 1.
[[nodiscard]] constexpr std::uint32_t next_pre_key_id(std::uint32_t id) noexcept {
  return is_wire_pre_key_id(id) && id < kMaxPreKeyId ? id + 1 : 1;
}

/// The ids handed out by one allocation and where the next one starts.
struct PreKeyIdRun {
  /// In the order handed out (increasing, except across the wrap).
  std::vector<std::uint32_t> ids;
  /// The id after the last one handed out (the next allocation's start).
  std::uint32_t next = 1;
  friend bool operator==(const PreKeyIdRun&, const PreKeyIdRun&) = default;
};

/// Answers whether a pre-key id still belongs to a stored key.
using LivePreKeyId = std::function<bool(std::uint32_t id)>;

/// `count` distinct ids from `first` on (1 when `first` is outside the
/// window), wrapping from kMaxPreKeyId to 1 and passing over every id for
/// which `is_live` answers true (an empty `is_live` treats no id as live).
/// Looks at each id of the window at most once: fails with "no free
/// pre-key id left" when fewer than `count` free ids exist.
[[nodiscard]] std::expected<PreKeyIdRun, KeyNodeError> allocate_pre_key_ids(std::uint32_t first, std::size_t count,
                                                                            const LivePreKeyId& is_live);

}  // namespace ferrule::ferrobase::iq::prekeys

#endif  // FERRULE_FERROBASE_SRC_IQ_PREKEYS_PRE_KEY_IDS_H
