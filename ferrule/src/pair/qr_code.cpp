// qr_code.cpp - the pairing QR text.
#include "ferrule/src/pair/qr_code.h"

#include <sodium.h>

namespace ferrule::pair {

namespace {

std::string base64(const Key32& key) {
  std::string out(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

std::expected<std::string, std::string> make_qr_code(std::string_view reference, const Key32& noise_public,
                                                     const Key32& identity_public, const Key32& adv_secret,
                                                     ferrule::ferrobase::stanza::QrPlatformCode platform) {
  const auto platform_char = platform.to_char();
  if (!platform_char)
    return std::unexpected("QR platform code " + std::to_string(platform.value) + " has no character");
  std::string code(reference);
  for (const auto* key : {&noise_public, &identity_public, &adv_secret}) {
    code += ',';
    code += base64(*key);
  }
  code += ',';
  code += *platform_char;
  return code;
}

}  // namespace ferrule::pair
