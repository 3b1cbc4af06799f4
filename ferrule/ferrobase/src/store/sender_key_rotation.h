// sender_key_rotation.h - whether the own sender key of a group exists and
// whether its chain has been used so often that it is due for rotation.
//
//   ORVO_CO_TRY(probe, co_await store::sender_key_rotation_due(*cache, store, own_name));
//   if (!probe.found) ... set up a sender key ...
//   else if (probe.rotation_due) ... rotate it ...
#ifndef FERRULE_FERROBASE_SRC_STORE_SENDER_KEY_ROTATION_H
#define FERRULE_FERROBASE_SRC_STORE_SENDER_KEY_ROTATION_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/src/store/signal_cache.h"

namespace ferrule::ferrobase::store {

/// The chain iteration from which the own sender key is rotated.
inline constexpr std::uint32_t kSenderKeyRotationIteration = 1000;

struct SenderKeyRotationProbe {
  /// A sender-key record exists for the name.
  bool found = false;
  /// Its current state has a sender chain key at iteration >= 1000.
  bool rotation_due = false;
  friend bool operator==(const SenderKeyRotationProbe&, const SenderKeyRotationProbe&) = default;
};

/// Reads the sender-key record of `name` (the own device's sender-key name
/// in the group) through the cache, which reads the store on a miss, and
/// answers. Only the current (first) state counts. Changes no state; the
/// cache's error (a store failure, an unreadable row) is returned as is.
[[nodiscard]] CacheTask<SenderKeyRotationProbe> sender_key_rotation_due(SignalCache& cache, SignalKeyStore& store,
                                                                        std::string name);

/// The answer for a record already at hand (null: no record).
[[nodiscard]] SenderKeyRotationProbe sender_key_rotation_of(const SenderKeyRecord* record) noexcept;

}  // namespace ferrule::ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_SENDER_KEY_ROTATION_H
