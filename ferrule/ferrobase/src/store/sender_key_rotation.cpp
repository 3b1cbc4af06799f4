#include "ferrule/ferrobase/src/store/sender_key_rotation.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::store {

SenderKeyRotationProbe sender_key_rotation_of(const SenderKeyRecord* record) noexcept {
  if (record == nullptr) return {};
  if (record->states.empty()) return SenderKeyRotationProbe{/*found=*/true, /*rotation_due=*/false};
  const auto& chain = record->states.front().chain_key;
  const bool due = chain.has_value() && chain->iteration >= kSenderKeyRotationIteration;
  return SenderKeyRotationProbe{/*found=*/true, due};
}

CacheTask<SenderKeyRotationProbe> sender_key_rotation_due(SignalCache& cache, SignalKeyStore& store,
                                                          std::string name) {
  ORVO_CO_TRY(record, co_await cache.load_sender_key(store, std::move(name)));
  co_return sender_key_rotation_of(record.get());
}

}  // namespace ferrule::ferrobase::store
