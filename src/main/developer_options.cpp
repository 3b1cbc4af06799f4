#include "src/main/developer_options.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/url/parse.hpp>
#include <memory>

#include "ferrule/ferrobase/support/try.h"
#include "src/main/detail/ascii_case.h"

namespace orvo::main {

namespace {

namespace urls = boost::urls;
std::string option_error(std::string_view option, std::string_view problem) {
  return std::string(option) + ": " + std::string(problem);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The loopback host of `url` as the client should dial it, or nothing.
std::optional<std::string> loopback_host(const urls::url_view& url) {
  switch (url.host_type()) {
    case urls::host_type::name:
      if (detail::equals_ignoring_ascii_case(url.encoded_host(), "localhost")) return std::string("localhost");
      return std::nullopt;
    case urls::host_type::ipv4:
      if (url.host_ipv4_address().to_bytes()[0] == 127) return url.host_ipv4_address().to_string();
      return std::nullopt;
    case urls::host_type::ipv6:
      if (url.host_ipv6_address().is_loopback()) return std::string("::1");
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::expected<backend::ServiceOverride, std::string> parse_service_url(std::string_view text) {
  const auto parsed = urls::parse_uri(text);
  if (!parsed) return std::unexpected(option_error(kServiceUrlOption, "not a URL: " + std::string(text)));
  const urls::url_view& url = *parsed;
  backend::ServiceOverride service;
  service.url = std::string(text);
  if (detail::equals_ignoring_ascii_case(url.scheme(), "ws")) {
    service.tls = false;
  } else if (detail::equals_ignoring_ascii_case(url.scheme(), "wss")) {
    service.tls = true;
  } else {
    return std::unexpected(option_error(kServiceUrlOption, "the URL must begin with ws:// or wss://"));
  }
  if (url.has_userinfo() || url.has_fragment()) {
    return std::unexpected(option_error(kServiceUrlOption, "the URL may not carry a user name or a fragment"));
  }
  auto host = loopback_host(url);
  if (!host) {
    return std::unexpected(option_error(
        kServiceUrlOption, "the host must be a loopback address (localhost, 127.0.0.1 or [::1]), not " +
                               std::string(url.encoded_host_and_port())));
  }
  service.host = std::move(*host);
  if (url.has_port()) {
    if (url.port_number() == 0) return std::unexpected(option_error(kServiceUrlOption, "the port must be 1 to 65535"));
    service.port = url.port_number();
  } else {
    service.port = service.tls ? 443 : 80;
  }
  service.target = std::string(url.encoded_target());
  if (service.target.empty()) service.target = "/";
  return service;
}

std::expected<std::array<std::uint8_t, 32>, std::string> parse_noise_root_key(std::string_view hex) {
  std::array<std::uint8_t, 32> key{};
  if (hex.size() != key.size() * 2) {
    return std::unexpected(option_error(kNoiseRootKeyOption, "the key must be 64 hexadecimal digits (32 bytes), not " +
                                                                 std::to_string(hex.size()) + " characters"));
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::unexpected(option_error(kNoiseRootKeyOption, "the key must be 64 hexadecimal digits (32 bytes)"));
    }
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

std::expected<std::filesystem::path, std::string> check_trust_anchor_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::unexpected(option_error(kTlsAnchorOption, "no such file: " + path.string()));
  }
  const std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
  if (!file) return std::unexpected(option_error(kTlsAnchorOption, "cannot read " + path.string()));
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!certificate) {
    return std::unexpected(option_error(kTlsAnchorOption, path.string() + " holds no PEM certificate"));
  }
  return path;
}

std::expected<std::optional<backend::ServiceOverride>, std::string> developer_service(
    const DeveloperOptionValues& values) {
  if (!values.service_url) {
    if (values.noise_root_key || values.tls_anchor) {
      return std::unexpected(std::string(values.noise_root_key ? kNoiseRootKeyOption : kTlsAnchorOption) +
                             ": only together with " + std::string(kServiceUrlOption));
    }
    return std::nullopt;
  }
  ORVO_TRY(service, parse_service_url(*values.service_url));
  if (values.noise_root_key) {
    ORVO_TRY(key, parse_noise_root_key(*values.noise_root_key));
    service.noise_root_key = key;
  }
  if (values.tls_anchor) {
    if (!service.tls) {
      return std::unexpected(option_error(kTlsAnchorOption, "a trust anchor is only used with a wss:// service URL"));
    }
    ORVO_TRY(anchor, check_trust_anchor_file(*values.tls_anchor));
    service.tls_trust_anchors = std::move(anchor);
  }
  return service;
}

}  // namespace orvo::main
