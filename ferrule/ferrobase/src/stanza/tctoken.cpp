#include "ferrule/ferrobase/src/stanza/tctoken.h"

#include <algorithm>
#include <chrono>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/jid_fmt.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::stanza::tctoken {
namespace {

constexpr std::string_view tc_kTrustedContact = "trusted_contact";

TcTokenError tc_fail(std::string text) { return TcTokenError(std::move(text)); }

/// The first attribute named `key` as text (a JID value in its text form).
std::optional<std::string> tc_first_attr_text(const binary::NodeRef& node, std::string_view key) {
  const auto* value = node.attr(key);
  if (value == nullptr) return std::nullopt;
  return std::string(value->to_cow_str().view());
}

/// `timestamp` read as signed 64-bit decimal, or the error of an issue answer.
std::expected<std::int64_t, TcTokenError> tc_answer_timestamp(const std::string& text) {
  const auto timestamp = binary::parse_decimal_i64(text);
  if (!timestamp) {
    return std::unexpected(
        tc_fail("invalid timestamp '" + text + "': " + std::string(binary::int_error_text(timestamp.error()))));
  }
  return *timestamp;
}

}  // namespace

// [SECTION] builders

binary::Node build_node(ByteView token) {
  return binary::NodeBuilder("tctoken").bytes(Bytes(token.begin(), token.end())).build();
}

binary::Node build_cstoken_node(ByteView bytes) {
  return binary::NodeBuilder("cstoken").bytes(Bytes(bytes.begin(), bytes.end())).build();
}

std::array<std::uint8_t, 32> compute_cstoken(ByteView salt, ByteView message) {
  // A zero-length key still needs a valid pointer: OpenSSL reads a null key
  // as "keep the previous key".
  static constexpr std::uint8_t kNoKey = 0;
  static constexpr std::uint8_t kNoData = 0;
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), salt.empty() ? &kNoKey : salt.data(), static_cast<int>(salt.size()),
       message.empty() ? &kNoData : message.data(), message.size(), out.data(), &length);
  return out;
}

// [SECTION] expiry

bool is_expired_at(std::int64_t timestamp, const ExpiryConfig& config, std::int64_t now_seconds) noexcept {
  const std::int64_t d = std::clamp<std::int64_t>(config.duration, 1, kMaxBucketSeconds);
  const std::int64_t b = std::max<std::int64_t>(config.num_buckets, 1);
  // The bucket count comes from a server-set property: a window reaching
  // back past the 64-bit range means nothing stamped is old enough to expire.
  std::int64_t first_bucket = 0;
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now_seconds / d, b - 1, &first_bucket)) return false;
  if (__builtin_mul_overflow(first_bucket, d, &cutoff)) return false;
  return timestamp < cutoff;
}

bool is_expired(std::int64_t timestamp, const ExpiryConfig& config) noexcept {
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return is_expired_at(timestamp, config, static_cast<std::int64_t>(now_ms / 1000));
}

// [SECTION] notification reader

std::expected<std::vector<ReceivedTcToken>, TcTokenError> parse_notification_tokens(
    const binary::NodeRef& notification) {
  const auto* tokens = notification.child_by_tag("tokens");
  if (tokens == nullptr) return std::unexpected(tc_fail("<tokens> child not found"));
  std::vector<ReceivedTcToken> out;
  const auto* children = tokens->children();
  if (children == nullptr) return out;
  const auto token_count = std::ranges::count_if(*children, [](const binary::NodeRef& c) { return c.tag.view() == "token"; });
  if (static_cast<std::size_t>(token_count) > kMaxTokensPerNotification) {
    return std::unexpected(tc_fail("privacy_token notification holds more than " +
                                std::to_string(kMaxTokensPerNotification) + " tokens"));
  }
  for (const auto& child : *children) {
    if (child.tag.view() != "token") continue;
    const auto type = tc_first_attr_text(child, "type");
    if (!type || *type != tc_kTrustedContact) continue;
    const auto t = tc_first_attr_text(child, "t");
    if (!t) return std::unexpected(tc_fail("missing required attribute t"));
    const auto timestamp = binary::parse_decimal_i64(*t);
    if (!timestamp) {
      return std::unexpected(tc_fail("invalid timestamp '" + *t + "' in privacy_token notification: " +
                                  std::string(binary::int_error_text(timestamp.error()))));
    }
    const auto* bytes = child.bytes();
    if (bytes == nullptr) {
      support::logger_for("TcToken")->warn("Notification token node has no binary content, skipping");
      continue;
    }
    out.push_back(ReceivedTcToken{Bytes(bytes->begin(), bytes->end()), *timestamp});
  }
  return out;
}

// [SECTION] issue request

iq::InfoQuery build_issue_iq(std::span<const binary::Jid> jids, std::int64_t timestamp) {
  const std::string t = std::to_string(timestamp);
  std::vector<binary::Node> tokens;
  tokens.reserve(jids.size());
  for (const auto& jid : jids) {
    tokens.push_back(
        binary::NodeBuilder("token").attr_jid("jid", jid).attr("t", t).attr("type", tc_kTrustedContact).build());
  }
  auto request_body = binary::NodeBuilder("tokens").build();
  if (!tokens.empty()) request_body.content = binary::NodeContent(std::move(tokens));
  std::vector<binary::Node> content;
  content.push_back(std::move(request_body));
  iq::InfoQuery query;
  query.namespace_ = "privacy";
  query.type = iq::IqType::Set;
  query.to = binary::Jid{.user = {}, .server = binary::JidServer::Pn};
  query.content = binary::NodeContent(std::move(content));
  return query;
}

std::expected<std::vector<TcToken>, TcTokenError> parse_tokens(const binary::NodeRef& answer) {
  std::vector<TcToken> out;
  const auto* tokens = answer.child_by_tag("tokens");
  if (tokens == nullptr) return out;
  const auto* children = tokens->children();
  if (children == nullptr) return out;
  const auto token_count =
      std::ranges::count_if(*children, [](const binary::NodeRef& c) { return c.tag.view() == "token"; });
  if (static_cast<std::size_t>(token_count) > kMaxTokensPerAnswer) {
    return std::unexpected(
        tc_fail("token list holds more than " + std::to_string(kMaxTokensPerAnswer) + " tokens"));
  }
  out.reserve(static_cast<std::size_t>(token_count));
  for (const auto& child : *children) {
    if (child.tag.view() != "token") continue;
    const auto* jid_value = child.attr("jid");
    std::optional<binary::Jid> jid = jid_value == nullptr ? std::nullopt : jid_value->to_jid();
    if (!jid) return std::unexpected(tc_fail("missing required attribute jid"));
    const auto t = tc_first_attr_text(child, "t");
    if (!t) return std::unexpected(tc_fail("missing required attribute t"));
    ORVO_TRY(timestamp, tc_answer_timestamp(*t));
    const auto* bytes = child.bytes();
    if (bytes == nullptr) {
      support::logger_for("TcToken")->warn("Token node for {} has no binary content, skipping", binary::LogJid(*jid));
      continue;
    }
    out.push_back(TcToken{std::move(*jid), Bytes(bytes->begin(), bytes->end()), timestamp});
  }
  return out;
}

}  // namespace ferrule::ferrobase::stanza::tctoken
