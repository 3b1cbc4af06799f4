// login_payload.h - the payload the client identifies itself with inside the Noise handshake.
//
// Two forms, chosen by the device record: a linked device (it has its
// phone-number JID) sends the login form with its number, device and login
// counter; a device that is not linked yet sends the registration form with
// its public keys and device properties.
#ifndef FERRULE_FERROSCHEMA_SRC_LOGIN_PAYLOAD_H
#define FERRULE_FERROSCHEMA_SRC_LOGIN_PAYLOAD_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ferrule::ferroschema {

class LoginPayload;
class HistorySyncConfig;

/// How the client describes itself; a new device record holds these defaults.
struct UserAgentSettings {
  std::string device_text = "Desktop";
  std::string version_text = "0.1.0";
  std::string third_text;
  std::string language_code = "en";
  std::string country_code = "US";
  std::optional<std::string> optional_text;
  std::int32_t number = 14;
  bool include_detail = true;  ///< send the small detail record (field 6)
  bool second_flag = false;    ///< the login form's field 3
};

/// A five-part version; the login payload carries the first three parts.
struct AppVersionNumber {
  std::uint32_t primary = 2;
  std::uint32_t secondary = 3000;
  std::uint32_t tertiary = 1'045'368'834;
};

/// What the payload builder reads of the device record.
struct LoginDevice {
  /// User part of the account's phone-number JID; absent on a device not linked yet.
  std::optional<std::string> phone_user;
  std::uint32_t device = 0;  ///< the JID's device number
  std::int32_t login_counter = 0;
  std::string push_name;
  std::uint32_t registration_id = 0;
  std::array<std::uint8_t, 32> identity_public_key{};
  std::uint32_t signed_pre_key_id = 0;
  std::array<std::uint8_t, 32> signed_pre_key_public{};
  std::array<std::uint8_t, 64> signed_pre_key_signature{};
  /// The device's `DeviceProps`, already encoded.
  std::string device_props;
  AppVersionNumber app_version;
  UserAgentSettings settings;
};

/// Fills `out` (cleared first) with the payload for one handshake attempt.
void build_login_payload(const LoginDevice& device, LoginPayload& out);

/// The encoded payload for one handshake attempt.
[[nodiscard]] std::string encode_login_payload(const LoginDevice& device);

/// The history-sync configuration a new companion device presents.
void fill_default_history_sync_config(HistorySyncConfig& config);

/// The phone number in a JID's user text: decimal digits with an optional
/// leading "+"; nothing when the text is empty, holds anything else or passes 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_phone_number(const std::string& user);

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_LOGIN_PAYLOAD_H
