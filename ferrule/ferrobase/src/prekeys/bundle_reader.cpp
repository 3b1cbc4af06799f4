// bundle_reader.cpp - reading the pre-key answer, entry by entry.
#include "ferrule/ferrobase/src/prekeys/bundle_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::prekeys {
namespace {

constexpr std::string_view kLogTarget = "ferrobase::prekeys";
/// A reply with more entries than this still parses; the map just grows.
constexpr std::size_t kMaxPresize = 256;

std::shared_ptr<spdlog::logger> log() { return support::logger_for(kLogTarget); }

/// The bytes of the first `tag` child; null when it is missing or not bytes.
const ByteView* child_bytes(const NodeRef& node, std::string_view tag) {
  const auto* child = node.child_by_tag(tag);
  return child == nullptr ? nullptr : child->bytes();
}

template <std::size_t N>
std::array<std::uint8_t, N> to_array(ByteView bytes) {
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), bytes.data(), N);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

/// A decimal number of at most 16 bits, one leading "+" allowed.
std::optional<std::uint16_t> parse_device_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

/// The signed pre-key's signature covers the key with its type byte.
bool signature_verifies(const PublicKey32& identity_key, const SignedKeyEntry& signed_key) {
  std::array<std::uint8_t, 33> message{};
  message[0] = libsignal::protocol::kKeyTypeDjb;
  std::memcpy(message.data() + 1, signed_key.public_key.data(), 32);
  return libsignal::crypto::verify_signature(libsignal::crypto::CurvePublicKey(identity_key), message,
                                             signed_key.signature);
}

/// A companion's bundle is only as trustworthy as the proof that its
/// account linked it: without a verified signed identity the server (or
/// whoever answers in its place) could hand out a device of its own under
/// the contact's name. Such a bundle is refused; the rest of the answer is
/// kept.
std::expected<void, PrekeyBundleError> check_device_identity(const NodeRef& user, const NodeRef& container,
                                                             const Jid& device, const PublicKey32& identity_key,
                                                             const std::optional<PublicKey32>& account_key,
                                                             const DeviceIdentityCheck* check) {
  const ByteView* signed_identity = child_bytes(user, "device-identity");
  if (signed_identity == nullptr) signed_identity = child_bytes(container, "device-identity");
  if (signed_identity == nullptr) {
    return std::unexpected(PrekeyBundleError::device_identity_missing(device.to_string()));
  }
  const auto verdict = check != nullptr && *check
                           ? (*check)(*signed_identity, identity_key, account_key, device)
                           : verify_device_identity(*signed_identity, identity_key, account_key, device);
  switch (verdict) {
    case DeviceIdentityVerdict::Valid:
      return {};
    case DeviceIdentityVerdict::NoAccountKey:
      return std::unexpected(PrekeyBundleError::device_identity_unverifiable(device.to_string()));
    case DeviceIdentityVerdict::Invalid:
      break;
  }
  return std::unexpected(PrekeyBundleError::device_identity_invalid(device.to_string()));
}

}  // namespace

std::optional<std::uint32_t> decode_pre_key_id(ByteView content) noexcept {
  if (content.empty()) return std::nullopt;
  if (content.size() == 3) {
    return (std::uint32_t{content[0]} << 16) | (std::uint32_t{content[1]} << 8) | std::uint32_t{content[2]};
  }
  // Hexadecimal digits, spaces and "+" are plain ASCII: any other byte
  // (a non-ASCII or broken UTF-8 sequence included) makes it no number.
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  return parse_hex_u32(text);
}

std::expected<std::optional<KeyEntry>, PrekeyBundleError> parse_key_entry(const NodeRef& node) {
  const ByteView* id_bytes = child_bytes(node, "id");
  if (id_bytes == nullptr) return std::optional<KeyEntry>{};
  const auto id = decode_pre_key_id(*id_bytes);
  if (!id) return std::optional<KeyEntry>{};
  const ByteView* value = child_bytes(node, "value");
  if (value == nullptr) return std::unexpected(PrekeyBundleError::missing_pre_key_value());
  if (value->size() != 32) return std::unexpected(PrekeyBundleError::pre_key_value_length());
  return std::optional<KeyEntry>(KeyEntry{.id = *id, .public_key = to_array<32>(*value)});
}

std::expected<SignedKeyEntry, PrekeyBundleError> parse_signed_prekey_entry(const NodeRef& node) {
  ORVO_TRY(entry, parse_key_entry(node));
  if (!entry) return std::unexpected(PrekeyBundleError::signed_pre_key_missing_id_or_value());
  const ByteView* signature = child_bytes(node, "signature");
  if (signature == nullptr) return std::unexpected(PrekeyBundleError::missing_signature());
  if (signature->size() != 64) return std::unexpected(PrekeyBundleError::signature_length());
  return SignedKeyEntry{.id = entry->id, .public_key = entry->public_key, .signature = to_array<64>(*signature)};
}

Jid normalize_device_jid(Jid jid) {
  if (jid.device != 0 || (jid.server != binary::JidServer::Pn && jid.server != binary::JidServer::Lid)) return jid;
  const std::string_view user = jid.user.view();
  const auto colon = user.find(':');
  if (colon == std::string_view::npos) return jid;
  const auto device = parse_device_number(user.substr(colon + 1));
  if (!device) return jid;
  jid.user = binary::CompactText(user.substr(0, colon));
  jid.device = *device;
  return jid;
}

std::expected<PreKeyBundle, PrekeyBundleError> read_bundle(const NodeRef& user, const Jid& device,
                                                           const std::optional<PublicKey32>& account_key,
                                                           const DeviceIdentityCheck* check) {
  const ByteView* registration = child_bytes(user, "registration");
  if (registration == nullptr) return std::unexpected(PrekeyBundleError::expected_bytes());
  if (registration->size() != 4) return std::unexpected(PrekeyBundleError::registration_id_length());

  const NodeRef* keys = user.child_by_tag("keys");
  const NodeRef& container = keys != nullptr ? *keys : user;

  const ByteView* identity = child_bytes(container, "identity");
  if (identity == nullptr) return std::unexpected(PrekeyBundleError::expected_bytes());
  if (identity->size() != 32) return std::unexpected(PrekeyBundleError::identity_key_length(identity->size()));

  std::optional<KeyEntry> one_time;
  if (const NodeRef* key = container.child_by_tag("key")) {
    ORVO_TRY(read, parse_key_entry(*key));
    one_time = read;
  }
  const NodeRef* skey = container.child_by_tag("skey");
  if (skey == nullptr) return std::unexpected(PrekeyBundleError::missing_signed_pre_key());
  ORVO_TRY(signed_key, parse_signed_prekey_entry(*skey));

  PreKeyBundle bundle;
  bundle.registration_id = (std::uint32_t{(*registration)[0]} << 24) | (std::uint32_t{(*registration)[1]} << 16) |
                           (std::uint32_t{(*registration)[2]} << 8) | std::uint32_t{(*registration)[3]};
  bundle.identity_key = to_array<32>(*identity);
  if (one_time) {
    bundle.pre_key_id = one_time->id;
    bundle.pre_key_public = one_time->public_key;
  }
  bundle.signed_pre_key_id = signed_key.id;
  bundle.signed_pre_key_public = signed_key.public_key;
  bundle.signed_pre_key_signature = signed_key.signature;
  // A bundle whose signed pre-key was not signed by its identity would let
  // whoever forged the answer sit in the middle of the new session.
  if (!signature_verifies(bundle.identity_key, signed_key)) {
    return std::unexpected(PrekeyBundleError::bad_signed_pre_key_signature());
  }
  if (device.device != 0) {
    ORVO_TRY_VOID(check_device_identity(user, container, device, bundle.identity_key, account_key, check));
  }
  return bundle;
}

std::expected<PreKeyFetchResult, PrekeyBundleError> parse_prekey_bundles(const NodeRef& response,
                                                                         const KnownAccountKeys& known_account_keys,
                                                                         const DeviceIdentityCheck* check) {
  const NodeRef* list = response.child_by_tag("list");
  if (list == nullptr) return std::unexpected(PrekeyBundleError::list_not_found());
  PreKeyFetchResult result;
  const auto* entries = list->children();
  if (entries == nullptr) return result;
  result.bundles.reserve(std::min(entries->size(), kMaxPresize));

  // Each entry once: its device, and for a primary its bundle (read first,
  // so that a companion anywhere in the answer can be checked against it).
  struct Entry {
    const NodeRef* node = nullptr;
    Jid device;
    std::optional<std::expected<PreKeyBundle, PrekeyBundleError>> primary;
  };
  std::vector<Entry> users;
  users.reserve(std::min(entries->size(), kMaxPresize));
  for (const NodeRef& entry : *entries) {
    if (entry.tag.view() != "user") continue;
    binary::AttrParser attrs(entry);
    const auto read_jid = attrs.optional_jid("jid");
    if (!read_jid) {
      log()->warn("prekey response carried a <user> with no usable jid; skipping");
      continue;
    }
    Entry read{.node = &entry, .device = normalize_device_jid(*read_jid), .primary = std::nullopt};
    if (read.device.device == 0 && entry.child_by_tag("error") == nullptr) {
      read.primary = read_bundle(entry, read.device, std::nullopt, check);
    }
    users.push_back(std::move(read));
  }

  // The identities of the primaries that read, by account (user and
  // server; a hosted companion belongs to the account on the matching
  // plain server).
  std::vector<std::pair<Jid, PublicKey32>> primary_keys;
  for (const auto& user : users) {
    if (user.primary && *user.primary) primary_keys.emplace_back(user.device, (*user.primary)->identity_key);
  }
  const auto primary_identity_of = [&](const Jid& companion) -> std::optional<PublicKey32> {
    const auto account_server = [](binary::JidServer server) {
      if (server == binary::JidServer::Hosted) return binary::JidServer::Pn;
      if (server == binary::JidServer::HostedLid) return binary::JidServer::Lid;
      return server;
    };
    for (const auto& [primary, key] : primary_keys) {
      if (primary.user == companion.user && account_server(primary.server) == account_server(companion.server)) {
        return key;
      }
    }
    return std::nullopt;
  };

  for (auto& [entry, device, primary] : users) {
    if (const NodeRef* error = entry->child_by_tag("error")) {
      binary::AttrParser error_attrs(*error);
      const auto code = error_attrs.optional_u64("code");
      if (code && *code < 65536) {
        log()->debug("prekey fetch rejected {} with code {}", device.to_string(), *code);
        result.rejected.emplace_back(device, static_cast<std::uint16_t>(*code));
      } else {
        log()->warn("prekey fetch rejected {} with an unreadable code; ignoring", device.to_string());
      }
      continue;
    }
    if (primary) {
      if (!*primary) {
        log()->warn("Failed to parse prekey bundle for {}: {}", device.to_string(), primary->error().message());
        continue;
      }
      result.bundles.insert_or_assign(device, std::move(**primary));
      continue;
    }

    // A companion's signed identity is checked against the account key the
    // caller trusts, else against the identity of the account's primary
    // device in this same answer. With neither, the key the identity
    // carries would vouch for itself, so the companion is refused.
    std::optional<PublicKey32> account_key;
    if (const auto found = known_account_keys.find(device); found != known_account_keys.end()) {
      account_key = found->second;
    } else {
      account_key = primary_identity_of(device);
    }
    if (!account_key) {
      log()->warn("Failed to parse prekey bundle for {}: {}", device.to_string(),
                  PrekeyBundleError::device_identity_unverifiable(device.to_string()).message());
      continue;
    }
    auto bundle = read_bundle(*entry, device, account_key, check);
    if (!bundle) {
      log()->warn("Failed to parse prekey bundle for {}: {}", device.to_string(), bundle.error().message());
      continue;
    }
    result.bundles.insert_or_assign(device, std::move(*bundle));
  }
  return result;
}

std::expected<PreKeyFetchResult, PrekeyBundleError> parse_prekey_bundles(const Node& response,
                                                                         const KnownAccountKeys& known_account_keys,
                                                                         const DeviceIdentityCheck* check) {
  return parse_prekey_bundles(response.as_ref(), known_account_keys, check);
}

}  // namespace ferrule::ferrobase::prekeys
