// developer_options.h - the hidden command-line options that point Orvo at
// the local test service instead of the service:
//
//   --dev-service-url <URL>      ws:// or wss:// URL on a loopback host
//   --dev-noise-root-key <HEX>   the Noise root public key to trust instead
//                                of the built-in one (64 hexadecimal digits)
//   --dev-tls-anchor <PEM>       an extra TLS trust anchor file for wss
//
// The key and the trust anchor are accepted only together with a service URL,
// so they can never change how the real service is trusted. The help lists
// the options in a group of their own.
#ifndef SRC_MAIN_DEVELOPER_OPTIONS_H
#define SRC_MAIN_DEVELOPER_OPTIONS_H

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/backend/service_override.h"

namespace orvo::main {

inline constexpr std::string_view kServiceUrlOption = "--dev-service-url";
inline constexpr std::string_view kNoiseRootKeyOption = "--dev-noise-root-key";
inline constexpr std::string_view kTlsAnchorOption = "--dev-tls-anchor";

/// The developer options as typed; absent when not given.
struct DeveloperOptionValues {
  std::optional<std::string> service_url;
  std::optional<std::string> noise_root_key;
  std::optional<std::string> tls_anchor;
};

/// Reads a ws:// or wss:// URL whose host is "localhost", an IPv4 address in
/// 127.0.0.0/8 or [::1]. The error names the option and what is wrong.
[[nodiscard]] std::expected<backend::ServiceOverride, std::string> parse_service_url(std::string_view url);
/// Reads 64 hexadecimal digits (either case) as a 32-byte key.
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, std::string> parse_noise_root_key(std::string_view hex);
/// Checks that `path` is a readable file holding at least one PEM certificate.
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_trust_anchor_file(
    const std::filesystem::path& path);

/// The service override the options ask for: none without a service URL
/// (which is an error when a key or a trust anchor is given anyway).
[[nodiscard]] std::expected<std::optional<backend::ServiceOverride>, std::string> developer_service(
    const DeveloperOptionValues& values);

}  // namespace orvo::main

#endif  // SRC_MAIN_DEVELOPER_OPTIONS_H
