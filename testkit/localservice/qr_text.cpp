#include "testkit/localservice/qr_text.h"

#include <array>
#include <vector>

#include <sodium.h>

#include "ferrule/ferrobase/support/try.h"

namespace testkit::localservice {
namespace {

/// The platform codes a companion may show, by index.
constexpr std::string_view kPlatformCodes = "123456789def";
/// Standard base64 of 32 bytes, with its one "=" of padding.
constexpr std::size_t kKeyTextLength = 44;

std::unexpected<QrTextError> refuse_qr(std::string text) {
  return std::unexpected(QrTextError{std::move(text)});
}

std::expected<Key32, QrTextError> read_key(std::string_view text, std::string_view name) {
  if (text.size() != kKeyTextLength) {
    return refuse_qr("the " + std::string(name) + " is " + std::to_string(text.size()) + " characters, expected 44");
  }
  Key32 key{};
  std::size_t length = 0;
  const char* end = nullptr;
  const int decoded = sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, &end,
                                        sodium_base64_VARIANT_ORIGINAL);
  if (decoded != 0 || length != key.size() || end != text.data() + text.size()) {
    return refuse_qr("the " + std::string(name) + " is not base64 of 32 bytes");
  }
  return key;
}

std::string key_text(const Key32& key) {
  std::array<char, kKeyTextLength + 1> out{};
  sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data(), kKeyTextLength);
}

}  // namespace

std::expected<QrText, QrTextError> parse_qr_text(std::string_view text) {
  // The last four fields are fixed; whatever comes before them is the ref.
  std::array<std::string_view, 4> tail;
  std::string_view rest = text;
  for (std::size_t field = tail.size(); field-- > 0;) {
    const auto comma = rest.rfind(',');
    if (comma == std::string_view::npos) return refuse_qr("fewer than five comma-separated fields");
    tail[field] = rest.substr(comma + 1);
    rest = rest.substr(0, comma);
  }
  if (rest.empty()) return refuse_qr("the reference is empty");
  QrText qr;
  qr.ref = std::string(rest);
  ORVO_TRY(noise, read_key(tail[0], "noise key"));
  ORVO_TRY(identity, read_key(tail[1], "identity key"));
  ORVO_TRY(adv, read_key(tail[2], "ADV secret"));
  if (tail[3].size() != 1 || kPlatformCodes.find(tail[3][0]) == std::string_view::npos) {
    return refuse_qr("the platform code \"" + std::string(tail[3]) + "\" is not one of " + std::string(kPlatformCodes));
  }
  qr.noise_key = noise;
  qr.identity_key = identity;
  qr.adv_secret = adv;
  qr.platform = tail[3][0];
  return qr;
}

std::string format_qr_text(const QrText& qr) {
  return qr.ref + "," + key_text(qr.noise_key) + "," + key_text(qr.identity_key) + "," + key_text(qr.adv_secret) +
         "," + std::string(1, qr.platform);
}

}  // namespace testkit::localservice
