// signal_stores.h - the Signal stores an outgoing encryption works with,
// shared: the encryption and session tasks it starts keep them alive even
// when the send that started them is dropped.
//
//   auto adapter = std::make_shared<SignalStoreAdapter>(persistence, cache);
//   SignalStores stores{adapter, adapter, adapter};
#ifndef FERRULE_SRC_SEND_ENCRYPT_SIGNAL_STORES_H
#define FERRULE_SRC_SEND_ENCRYPT_SIGNAL_STORES_H

#include <memory>

#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"

namespace ferrule::send::encrypt {

namespace signal_storage = ferrule::ferrobase::libsignal::protocol::storage;

/// All three are required by the group encryption; the pairwise steps use
/// the session and identity stores only.
struct SignalStores {
  std::shared_ptr<signal_storage::SessionRecordStore> sessions;
  std::shared_ptr<signal_storage::IdentityKeyRecordStore> identities;
  /// Only the group encryption uses it.
  std::shared_ptr<signal_storage::SenderKeyRecordStore> sender_keys;
};

}  // namespace ferrule::send::encrypt

#endif  // FERRULE_SRC_SEND_ENCRYPT_SIGNAL_STORES_H
