// device_command.cpp - applies one device command to the record.
#include "ferrule/ferrobase/src/store/device/device_command.h"

#include <chrono>
#include <limits>
#include <utility>

#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::ferrobase::store::device {
namespace {

/// A stored time is signed: a larger unsigned value stays at the largest.
std::int64_t to_stored_millis(std::uint64_t millis) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(millis > kMax ? kMax : millis);
}

}  // namespace

std::uint8_t command_tag(const DeviceCommand& command) noexcept {
  return static_cast<std::uint8_t>(command.index());
}

void apply_command(Device& device, DeviceCommand command, const ferrule::ferrobase::support::Clock& clock) {
  using ferrule::ferrobase::support::Overload;
  std::visit(
      Overload{
          [&](SetPn& c) { device.pn = std::move(c.jid); },
          [&](SetLid& c) { device.lid = std::move(c.jid); },
          [&](SetPushName& c) { device.push_name = std::move(c.name); },
          [&](SetAccount& c) { device.account = std::move(c.account); },
          [&](SetAppVersion& c) {
            device.app_version_primary = c.primary;
            device.app_version_secondary = c.secondary;
            device.app_version_tertiary = c.tertiary;
            device.app_version_last_fetched_ms = wall_millis(clock);
          },
          [&](SetPairingProps& c) { device.set_device_props(c.change); },
          [&](SetDeviceProps& c) { device.device_props = std::move(c.props); },
          [&](SetPropsHash& c) { device.props_hash = std::move(c.hash); },
          [&](SetPreKeyWatermarks& c) {
            device.next_pre_key_id = c.next_pre_key_id;
            device.first_unupload_pre_key_id = c.first_unupload_pre_key_id;
          },
          [&](SetAdvSecretKey& c) { device.adv_secret_key = c.key; },
          [&](SetNctSalt& c) {
            device.nct_salt = std::move(c.salt);
            device.nct_salt_from_app_state = true;
          },
          [&](BackfillNctSalt& c) {
            if (c.salt.empty() || device.nct_salt_from_app_state || device.nct_salt.has_value()) return;
            device.nct_salt = std::move(c.salt);
          },
          [&](SetServerCertChain& c) { device.server_cert_chain = c.chain; },
          [&](ClearServerCertChain&) { device.server_cert_chain.reset(); },
          [&](IncrementLoginCounter&) {
            if (device.login_counter < kMaxLoginCounter) ++device.login_counter;
          },
          [&](SetLidMigrated& c) { device.lid_migrated = c.migrated; },
          [&](SetServerClientExpiration& c) { device.server_client_expiration = c.expiration; },
          [&](SetSignedPreKey& c) {
            device.signed_pre_key = std::move(c.key);
            device.signed_pre_key_id = c.id;
            device.signed_pre_key_signature = c.signature;
            device.last_signed_pre_key_rotation_ms = to_stored_millis(c.rotated_at_ms);
          },
          [&](SetSignedPreKeyRotation& c) {
            device.last_signed_pre_key_rotation_ms = to_stored_millis(c.rotated_at_ms);
          },
          [&](SetReadReceiptsDisabled& c) { device.read_receipts_disabled = c.disabled; },
          [&](SetServerHasPrekeys& c) { device.server_has_prekeys = c.has_prekeys; },
          [&](SetEdgeRoutingInfo& c) { device.edge_routing_info = std::move(c.routing); },
      },
      command);
}

}  // namespace ferrule::ferrobase::store::device
