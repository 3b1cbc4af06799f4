// tctoken_lifecycle.h - trusted-contact tokens: which privacy token a
// one-to-one message carries, the issue of the account's own token to a
// contact after a send, its re-issue after the contact's identity changed,
// and the pruning of expired rows.
//
//   auto issue = co_await choose_privacy_token(client, to, extra_children, timestamp_s);
//   ... send ...
//   if (issue) spawn_issue_after_send(client, to);          // detached
//   auto token = co_await lookup_token(*client, contact);  // presence, contact queries
//
// A contact's row is keyed by its LID user (token_key); tokens are valid for
// whole buckets of `tctoken_duration` seconds (the current one and
// `tctoken_num_buckets` - 1 before it); the own token is issued again at most
// once per bucket of `tctoken_duration_sender` seconds. Tokens are secrets
// and never logged; contacts are logged in redacted form. Every log line
// uses the target "Client/TcToken" (pruning: "ferrule::features::tctoken").
#ifndef FERRULE_SRC_SEND_TCTOKEN_TCTOKEN_LIFECYCLE_H
#define FERRULE_SRC_SEND_TCTOKEN_TCTOKEN_LIFECYCLE_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/send/privacy_token_kind.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::tctoken {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

inline constexpr const char* kTcTokenLogTarget = "Client/TcToken";
inline constexpr const char* kPruneLogTarget = "ferrule::features::tctoken";
/// The longest bucket honoured, 180 days.
inline constexpr std::int64_t kMaxBucketSeconds = 15552000;

/// The four bucket properties, clamped: durations to 1..kMaxBucketSeconds,
/// counts to at least 1.
struct TokenConfig {
  std::int64_t duration = 604800;
  std::int64_t num_buckets = 4;
  std::int64_t sender_duration = 604800;
  std::int64_t sender_num_buckets = 4;
  friend bool operator==(const TokenConfig&, const TokenConfig&) = default;
};

/// Clamps raw property values as token_config does.
[[nodiscard]] TokenConfig clamp_config(std::int64_t duration, std::int64_t num_buckets,
                                       std::int64_t sender_duration, std::int64_t sender_num_buckets) noexcept;

// [SECTION] bucket arithmetic (pure)

/// (now / duration - num_buckets + 1) * duration, integer division.
[[nodiscard]] std::int64_t window_cutoff(std::int64_t now, std::int64_t duration, std::int64_t num_buckets) noexcept;
/// A stored token is usable at `now`: not empty and stamped at or after the
/// receive window's cutoff.
[[nodiscard]] bool token_usable(const Bytes& token, std::int64_t token_timestamp, const TokenConfig& config,
                                std::int64_t now) noexcept;
/// The own token must be issued at `now`: never issued, or issued in an
/// earlier sender bucket.
[[nodiscard]] bool issue_due(std::optional<std::int64_t> sender_timestamp, const TokenConfig& config,
                             std::int64_t now) noexcept;
/// An earlier issue still counts as live at `now`.
[[nodiscard]] bool sender_live(std::int64_t sender_timestamp, const TokenConfig& config, std::int64_t now) noexcept;
/// Not the bot server, not the "status" broadcast, not a bot number on the
/// user server (device 0, "1313555…" of 7+ characters or "131655500…" of
/// 9+ characters).
[[nodiscard]] bool eligible_contact(const Jid& jid) noexcept;

// [SECTION] client operations

/// The four bucket properties of the client's A/B properties (defaults
/// without any), clamped.
[[nodiscard]] Task<TokenConfig> token_config(const ferrule::client::Client& client);
/// The row key of a contact: a LID JID's user; otherwise the cached LID of
/// its user, or its own user. Never a server, device or agent.
[[nodiscard]] Task<std::string> token_key(const ferrule::client::Client& client, const Jid& jid);
/// The contact's usable token, or none (store errors are logged and read
/// as none).
[[nodiscard]] Task<std::optional<Bytes>> lookup_token(const ferrule::client::Client& client, const Jid& jid);

/// The choice of a one-to-one send at `timestamp` (seconds): may append one
/// <tctoken> or <cstoken> child to `extra_children`; returns whether the
/// own token is to be issued to `to` after the send. Nothing for the own
/// account and for ineligible contacts.
[[nodiscard]] Task<bool> choose_privacy_token(std::shared_ptr<ferrule::client::Client> client, Jid to,
                                              std::vector<Node>& extra_children, std::int64_t timestamp);
/// The same, reporting the choice too (tests and diagnostics).
struct PrivacyTokenPlan {
  PrivacyTokenKind kind = PrivacyTokenKind::None;
  bool issue = false;
};
[[nodiscard]] Task<PrivacyTokenPlan> plan_privacy_token(std::shared_ptr<ferrule::client::Client> client, Jid to,
                                                        std::vector<Node>& extra_children, std::int64_t timestamp);

/// The JID an issue request is addressed to (see lid_trusted_token_issue_to_lid).
[[nodiscard]] Task<Jid> issue_target(const ferrule::client::Client& client, const Jid& jid);
/// Issues the own token to `jid` and records the sender timestamp; failures
/// are logged. The body of the detached task after a send.
[[nodiscard]] Task<void> issue_after_send(std::shared_ptr<ferrule::client::Client> client, Jid jid);
/// Starts issue_after_send on the client's runtime (nothing for a gone client).
void spawn_issue_after_send(const std::weak_ptr<ferrule::client::Client>& client, Jid jid);
/// After `jid`'s identity changed: when the contact still holds a live own
/// token, issues it again with the stored sender timestamp and stores the
/// returned tokens. At most one per contact at a time (a second returns at once).
[[nodiscard]] Task<void> reissue_after_identity_change(std::shared_ptr<ferrule::client::Client> client, Jid jid);
/// Deletes the rows whose token and sender halves have both expired; the
/// number deleted, or the store's error.
[[nodiscard]] Task<std::expected<std::uint32_t, GeneralError>> prune_expired_tokens(
    const ferrule::client::Client& client);

}  // namespace ferrule::send::tctoken

#endif  // FERRULE_SRC_SEND_TCTOKEN_TCTOKEN_LIFECYCLE_H
