#include "ferrule/ferrobase/src/store/device/companion_props.h"

#include <string>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"

namespace ferrule::ferrobase::store::device {

namespace {

using ferrule::ferroschema::DeviceProps;
using ferrule::ferroschema::HistorySyncConfig;

/// The history kinds the client can take. Limits, quotas and the on-demand
/// flags stay absent so the primary device applies its own defaults.
void fill_default_history_sync_config(HistorySyncConfig& config) {
  config.set_inline_initial_payload_in_e2_ee_msg(true);
  config.set_support_call_log_history(true);
  config.set_support_bot_user_agent_chat_history(true);
  config.set_support_cag_reactions_and_polls(true);
  config.set_support_biz_hosted_msg(true);
  config.set_support_recent_sync_chunk_message_count_tuning(true);
  config.set_support_hosted_group_msg(true);
  config.set_support_zbid_bot_chat_history(true);
  config.set_support_message_association(true);
  config.set_support_group_history(true);
  config.set_support_manus_history(true);
  config.set_support_hatch_history(true);
}

std::shared_ptr<const DeviceProps> build_default_companion_props() {
  auto props = std::make_shared<DeviceProps>();
  props->set_os(std::string(kCompanionOsName));
  auto* version = props->mutable_version();
  version->set_primary(0);
  version->set_secondary(1);
  version->set_tertiary(0);
  props->set_platform_type(0);
  props->set_require_full_sync(false);
  fill_default_history_sync_config(*props->mutable_history_sync_config());
  return props;
}

}  // namespace

std::shared_ptr<const DeviceProps> default_companion_props() {
  // A function-local static is initialised exactly once even when several
  // threads arrive together; the others wait for that one build.
  static const std::shared_ptr<const DeviceProps> props = build_default_companion_props();
  return props;
}

}  // namespace ferrule::ferrobase::store::device
