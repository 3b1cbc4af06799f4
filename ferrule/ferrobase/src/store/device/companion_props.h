// companion_props.h - the device-properties message a linked companion
// announces at pairing when nothing else is configured: its os name, version,
// platform type, full-sync wish and which kinds of history it can take.
//
//   std::shared_ptr<const DeviceProps> props = default_companion_props();
//
// The value is built once and shared read-only; a caller that needs other
// properties copies it (see Device::set_device_props).
#ifndef FERRULE_FERROBASE_SRC_STORE_DEVICE_COMPANION_PROPS_H
#define FERRULE_FERROBASE_SRC_STORE_DEVICE_COMPANION_PROPS_H

#include <memory>
#include <string_view>

namespace ferrule::ferroschema {
class DeviceProps;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::store::device {

/// The os name the default properties announce.
inline constexpr std::string_view kCompanionOsName = "orvo";

/// The process-wide default companion properties: os "orvo", version 0.1.0
/// (fourth and fifth parts absent), platform type 0, no full sync, and a
/// history-sync configuration with exactly twelve capability flags set to
/// true and every other field absent. Built on the first call from any
/// thread under a one-time guard; every call returns the same pointer, and
/// the value never changes afterwards. Safe to call from any thread.
[[nodiscard]] std::shared_ptr<const ferrule::ferroschema::DeviceProps> default_companion_props();

}  // namespace ferrule::ferrobase::store::device

#endif  // FERRULE_FERROBASE_SRC_STORE_DEVICE_COMPANION_PROPS_H
