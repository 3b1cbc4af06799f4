// device_jids.h - the device JIDs of a device list, built from the JID the
// caller asked about (not from the list's user): a phone-number JID whose
// list is stored under the user's LID still yields phone-number devices.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_JIDS_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_JIDS_H

#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"

namespace ferrule::client::device_registry {

/// One JID per entry of `list`, in order: `queried` without device and
/// agent, with the entry's device number, on the user (or LID) server, or
/// the hosted (or hosted LID) server for a hosted entry; other servers are
/// kept as they are.
[[nodiscard]] std::vector<ferrule::ferrobase::binary::Jid> device_jids(
    const ferrule::ferrobase::binary::Jid& queried, const ferrule::ferrobase::store_backend::DeviceList& list);

/// Sorts by (user, server) and keeps one JID per pair, with device, agent
/// and integrator cleared.
void sort_dedup_users(std::vector<ferrule::ferrobase::binary::Jid>& users);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_JIDS_H
