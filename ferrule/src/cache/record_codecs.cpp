#include "ferrule/src/cache/record_codecs.h"

#include "ferrule/ferrobase/src/cached_records/record_json.h"

namespace ferrule::cache {

namespace json = ferrule::ferrobase::cached_records;

namespace {
/// The reader's or writer's result with its error as text (all a typed
/// cache does with it is log it).
template <class T>
std::expected<T, std::string> as_text_error(std::expected<T, json::RecordJsonError> result) {
  if (!result) return std::unexpected(result.error().message());
  return std::move(*result);
}
}  // namespace

std::expected<std::string, std::string> CacheCodec<LidPnEntry>::encode(const LidPnEntry& entry) {
  return as_text_error(json::write_lid_pn_entry(entry));
}
std::expected<LidPnEntry, std::string> CacheCodec<LidPnEntry>::decode(std::string_view text) {
  return as_text_error(json::read_lid_pn_entry(text));
}

std::expected<std::string, std::string> CacheCodec<DeviceList>::encode(const DeviceList& list) {
  return as_text_error(json::write_device_list(list));
}
std::expected<DeviceList, std::string> CacheCodec<DeviceList>::decode(std::string_view text) {
  return as_text_error(json::read_device_list(text));
}

std::expected<std::string, std::string> CacheCodec<GroupRoutingInfo>::encode(const GroupRoutingInfo& info) {
  return as_text_error(json::write_group_routing_info(info));
}
std::expected<GroupRoutingInfo, std::string> CacheCodec<GroupRoutingInfo>::decode(std::string_view text) {
  return as_text_error(json::read_group_routing_info(text));
}

}  // namespace ferrule::cache
