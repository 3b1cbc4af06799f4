#include "ferrule/ferroschema/src/login_payload.h"

#include <openssl/evp.h>

#include <charconv>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace ferrule::ferroschema {
namespace {

constexpr char kCountryCodeText[] = "000";
constexpr std::uint8_t kCurve25519KeyType = 5;

std::string big_endian(std::uint32_t value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFFU);
    value >>= 8U;
  }
  return out;
}

std::string md5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

void build_user_agent(const LoginDevice& device, UserAgent& agent) {
  const auto& s = device.settings;
  agent.set_kind_1(s.number);
  auto* version = agent.mutable_app_version();
  version->set_primary(device.app_version.primary);
  version->set_secondary(device.app_version.secondary);
  version->set_tertiary(device.app_version.tertiary);
  agent.set_code_3(kCountryCodeText);
  agent.set_code_4(kCountryCodeText);
  agent.set_text_5(s.version_text);
  agent.set_text_6(s.third_text);
  agent.set_text_7(s.device_text);
  agent.set_text_8(s.version_text);
  if (s.optional_text) agent.set_text_9(*s.optional_text);
  agent.set_kind_10(UserAgent::KIND10_0);
  agent.set_language(s.language_code);
  agent.set_country(s.country_code);
}

// "2.3000.1045368834": each part in decimal, 0 when absent.
std::string version_text(const AppVersion& version) {
  return std::to_string(version.primary()) + "." + std::to_string(version.secondary()) + "." +
         std::to_string(version.tertiary());
}

void build_registration(const LoginDevice& device, const LoginPayload& base, RegistrationData& data) {
  data.set_registration_id(big_endian(device.registration_id, 4));
  data.set_key_type(std::string(1, static_cast<char>(kCurve25519KeyType)));
  data.set_identity_key(device.identity_public_key.data(), device.identity_public_key.size());
  data.set_signed_pre_key_id(big_endian(device.signed_pre_key_id & 0xFF'FFFFU, 3));
  data.set_signed_pre_key(device.signed_pre_key_public.data(), device.signed_pre_key_public.size());
  data.set_signed_pre_key_signature(device.signed_pre_key_signature.data(), device.signed_pre_key_signature.size());
  data.set_version_hash(md5(version_text(base.user_agent().app_version())));
  data.set_device_props(device.device_props);
}

}  // namespace

std::optional<std::uint64_t> parse_phone_number(const std::string& user) {
  std::string_view digits = user;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void build_login_payload(const LoginDevice& device, LoginPayload& out) {
  out.Clear();
  build_user_agent(device, *out.mutable_user_agent());
  if (device.settings.include_detail) out.mutable_detail_6()->set_kind_4(LoginPayload::Detail6::KIND4_0);
  out.set_kind_12(LoginPayload::KIND12_1);
  out.set_kind_13(LoginPayload::KIND13_1);

  if (device.phone_user) {
    if (auto number = parse_phone_number(*device.phone_user)) out.set_phone_number(*number);
    out.set_device(device.device);
    out.set_flag_3(device.settings.second_flag);
    out.set_flag_33(true);
    out.set_login_counter(device.login_counter);
    out.set_flag_41(false);
    return;
  }
  build_registration(device, out, *out.mutable_registration_data());
  out.set_flag_3(false);
  out.set_flag_33(false);
  if (!device.push_name.empty()) out.set_push_name(device.push_name);
}

std::string encode_login_payload(const LoginDevice& device) {
  LoginPayload payload;
  build_login_payload(device, payload);
  return encode_ordered(payload);
}

void fill_default_history_sync_config(HistorySyncConfig& config) {
  config.Clear();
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

}  // namespace ferrule::ferroschema
