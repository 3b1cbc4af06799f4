// client_payload.cpp - the device record as the handshake's client payload.
#include "ferrule/ferrobase/src/store/device/client_payload.h"

#include <algorithm>
#include <climits>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/src/login_payload.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace ferrule::ferrobase::store::device {
namespace {

namespace schema = ferrule::ferroschema;

schema::UserAgentSettings settings_of(const DeviceProps& props) {
  schema::UserAgentSettings settings;
  settings.device_text = props.os;
  settings.version_text = props.version;
  settings.third_text = props.manufacturer;
  settings.optional_text = props.device_model;
  settings.language_code = props.language;
  settings.country_code = props.country;
  settings.number = props.platform_code;
  settings.include_detail = props.has_web_info;
  settings.second_flag = props.login_flag;
  return settings;
}

}  // namespace

schema::LoginDevice login_device_of(const Device& device) {
  schema::LoginDevice out;
  if (device.pn) {
    out.phone_user = device.pn->user.str();
    out.device = device.pn->device;
  }
  // The wire field is a signed 32-bit number; the counter never gets near
  // its top, and a record that did would send the largest value rather than
  // a negative one.
  out.login_counter = static_cast<std::int32_t>(std::min<std::uint32_t>(device.login_counter, INT32_MAX));
  out.push_name = device.push_name;
  out.registration_id = device.registration_id;
  out.identity_public_key = device.identity_key.public_key;
  out.signed_pre_key_id = device.signed_pre_key_id;
  out.signed_pre_key_public = device.signed_pre_key.public_key;
  out.signed_pre_key_signature = device.signed_pre_key_signature;
  if (!device.pn && device.pairing_props) out.device_props = schema::encode_ordered(*device.pairing_props);
  out.app_version = {device.app_version_primary, device.app_version_secondary, device.app_version_tertiary};
  out.settings = settings_of(device.device_props);
  return out;
}

void build_client_payload(const Device& device, schema::LoginPayload& out) {
  schema::build_login_payload(login_device_of(device), out);
}

Bytes encode_client_payload(const Device& device) {
  const auto encoded = schema::encode_login_payload(login_device_of(device));
  return Bytes(encoded.begin(), encoded.end());
}

}  // namespace ferrule::ferrobase::store::device
