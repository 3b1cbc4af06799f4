// tctoken.h - trusted-contact tokens: the <tctoken> and <cstoken> children
// that prove the relation to a contact, the contact-sync token computed from
// the account's NCT salt, the bucketed expiry of a stored token, and the
// reader of the token list of a "privacy_token" notification; the request
// that asks the server to issue tokens for contacts and the reader of its
// answer.
//
//   if (token && !tctoken::is_expired(token->timestamp, config)) stanza_children.push_back(tctoken::build_node(token->bytes));
//   else if (salt) stanza_children.push_back(tctoken::build_cstoken_node(tctoken::compute_cstoken(*salt, bare_lid_text)));
//
// Tokens are secrets: nothing here logs them.
#ifndef FERRULE_FERROBASE_SRC_STANZA_TCTOKEN_H
#define FERRULE_FERROBASE_SRC_STANZA_TCTOKEN_H

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
// The request record only (a plain aggregate built here without calling into
// the IQ library, which itself builds on this one).
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::stanza::tctoken {

using binary::Bytes;
using binary::ByteView;

/// One token taken from a privacy-token notification.
struct ReceivedTcToken {
  /// The <token> element's bytes (may be empty).
  Bytes token;
  /// Unix seconds, from the element's "t".
  std::int64_t timestamp = 0;
  friend bool operator==(const ReceivedTcToken&, const ReceivedTcToken&) = default;
};

/// How long a token stays valid: whole buckets of `duration` seconds, the
/// current one and `num_buckets` - 1 before it.
struct ExpiryConfig {
  std::int64_t duration = 604800;
  std::int64_t num_buckets = 4;
};

/// The longest bucket honoured, 180 days.
inline constexpr std::int64_t kMaxBucketSeconds = 15552000;
/// The most <token> elements one notification is read for; a longer list is
/// refused as a whole.
inline constexpr std::size_t kMaxTokensPerNotification = 1024;

/// <tctoken> holding a copy of `token` (empty bytes stay byte content).
[[nodiscard]] binary::Node build_node(ByteView token);
/// <cstoken> holding a copy of `bytes`.
[[nodiscard]] binary::Node build_cstoken_node(ByteView bytes);
/// HMAC-SHA256 (RFC 2104) keyed with `salt` over `message`; a key of any
/// length, empty included.
[[nodiscard]] std::array<std::uint8_t, 32> compute_cstoken(ByteView salt, ByteView message);

/// Whether a token stamped `timestamp` has left the window at `now_seconds`
/// (Unix seconds): d = duration clamped to 1..15552000, b = num_buckets at
/// least 1, cutoff = (now / d - b + 1) * d; expired when timestamp < cutoff.
[[nodiscard]] bool is_expired_at(std::int64_t timestamp, const ExpiryConfig& config, std::int64_t now_seconds) noexcept;
/// is_expired_at with the current wall-clock time.
[[nodiscard]] bool is_expired(std::int64_t timestamp, const ExpiryConfig& config) noexcept;

/// Why a privacy-token notification could not be read; message() is the text.
class TcTokenError {
 public:
  explicit TcTokenError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  friend bool operator==(const TcTokenError&, const TcTokenError&) = default;

 private:
  std::string text_;
};

/// The "trusted_contact" tokens of a <notification>, in document order:
/// from its first <tokens> child ("<tokens> child not found" without one),
/// each <token type="trusted_contact" t=...> with byte content. Another type,
/// or no type, skips the element; a missing "t" fails ("missing required
/// attribute t"), a "t" that is no signed 64-bit decimal fails ("invalid
/// timestamp '{t}' in privacy_token notification: {reason}"); an element
/// without byte content is skipped with a warning. More than
/// kMaxTokensPerNotification <token> elements fail the read. A failed read
/// returns no tokens at all.
[[nodiscard]] std::expected<std::vector<ReceivedTcToken>, TcTokenError> parse_notification_tokens(
    const binary::NodeRef& notification);

// [SECTION] issue request

/// One token the server issued for a contact.
struct TcToken {
  binary::Jid jid;
  /// As the server sent it (may be empty).
  Bytes token;
  /// The "t" attribute as sent.
  std::int64_t timestamp = 0;
  friend bool operator==(const TcToken&, const TcToken&) = default;
};

/// The most <token> elements one issue answer is read for; a longer list is
/// refused as a whole.
inline constexpr std::size_t kMaxTokensPerAnswer = 1024;

/// A "set" in namespace "privacy" to the user server whose only child is
/// <tokens> with one <token jid t type="trusted_contact"/> per JID, in order,
/// each with `timestamp` in signed decimal. No JIDs: an empty <tokens>.
[[nodiscard]] iq::InfoQuery build_issue_iq(std::span<const binary::Jid> jids, std::int64_t timestamp);

/// The tokens of the first <tokens> child of `answer`, in document order (no
/// such child: none). Children other than <token> are skipped. Each <token>
/// needs a "jid" that reads as a JID ("missing required attribute jid") and a
/// "t" ("missing required attribute t") in signed 64-bit decimal ("invalid
/// timestamp '{t}': {reason}"); one whose content is not bytes is skipped
/// with a warning. More than kMaxTokensPerAnswer <token> elements fail the
/// read. A failed read returns no tokens at all.
[[nodiscard]] std::expected<std::vector<TcToken>, TcTokenError> parse_tokens(const binary::NodeRef& answer);

}  // namespace ferrule::ferrobase::stanza::tctoken

#endif  // FERRULE_FERROBASE_SRC_STANZA_TCTOKEN_H
