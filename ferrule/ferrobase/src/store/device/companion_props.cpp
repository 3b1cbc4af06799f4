#include "ferrule/ferrobase/src/store/device/companion_props.h"

#include <string>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/src/login_payload.h"

namespace ferrule::ferrobase::store::device {

namespace {

using ProtoDeviceProps = ferrule::ferroschema::DeviceProps;

std::shared_ptr<const ProtoDeviceProps> build_default_companion_props() {
  auto props = std::make_shared<ProtoDeviceProps>();
  props->set_os(std::string(kCompanionOsName));
  auto* version = props->mutable_version();
  version->set_primary(0);
  version->set_secondary(1);
  version->set_tertiary(0);
  props->set_platform_type(0);
  props->set_require_full_sync(false);
  ferrule::ferroschema::fill_default_history_sync_config(*props->mutable_history_sync_config());
  return props;
}

}  // namespace

std::shared_ptr<const ProtoDeviceProps> default_companion_props() {
  // A function-local static is initialised exactly once even when several
  // threads arrive together; the others wait for that one build.
  static const std::shared_ptr<const ProtoDeviceProps> props = build_default_companion_props();
  return props;
}

}  // namespace ferrule::ferrobase::store::device
