// record_codecs.h - the JSON coding of the records the client's typed
// caches keep in a CacheStore: LID/phone-number pairs, device lists and group
// routing records. One form each, shared with the protocol store (see
// ferrule/ferrobase/src/cached_records/record_json.h).
#ifndef FERRULE_SRC_CACHE_RECORD_CODECS_H
#define FERRULE_SRC_CACHE_RECORD_CODECS_H

#include <expected>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/src/cached_records/lid_pn_entry.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/src/cache/cache_store.h"

namespace ferrule::cache {

using ferrule::ferrobase::cached_records::AddressingMode;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using ferrule::ferrobase::cached_records::LidPnEntry;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;

template <>
struct CacheCodec<LidPnEntry> {
  [[nodiscard]] static std::expected<std::string, std::string> encode(const LidPnEntry& entry);
  [[nodiscard]] static std::expected<LidPnEntry, std::string> decode(std::string_view text);
};

template <>
struct CacheCodec<DeviceList> {
  [[nodiscard]] static std::expected<std::string, std::string> encode(const DeviceList& list);
  [[nodiscard]] static std::expected<DeviceList, std::string> decode(std::string_view text);
};

template <>
struct CacheCodec<GroupRoutingInfo> {
  [[nodiscard]] static std::expected<std::string, std::string> encode(const GroupRoutingInfo& info);
  [[nodiscard]] static std::expected<GroupRoutingInfo, std::string> decode(std::string_view text);
};

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_RECORD_CODECS_H
