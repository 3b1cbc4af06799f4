// tctoken_lifecycle.cpp - trusted-contact token choice, issue, re-issue and
// pruning over the client's store, LID/phone-number cache and A/B
// properties.
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"

#include <algorithm>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/stanza/tctoken.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::send::tctoken {
namespace {

namespace ab = ferrule::ferrobase::store::ab_props;
namespace stanza_tc = ferrule::ferrobase::stanza::tctoken;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kTcTokenLogTarget);
  return logger;
}

std::string shown(const Jid& jid) { return LogJid(jid).to_string(); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t clamp_duration(std::int64_t value) noexcept { return std::clamp<std::int64_t>(value, 1, kMaxBucketSeconds); }

std::int64_t now_seconds(const ferrule::client::Client& client) {
  const auto& clock = client.clock();
  if (!clock) return 0;
  return ferrule::ferrobase::store::device::wall_millis(*clock) / 1000;
}

Task<bool> flag(const ferrule::client::Client& client, ab::AbPropKey key) {
  const auto props = client.ab_props();
  if (!props) co_return false;
  auto reading = props->get_bool(key);
  co_return co_await std::move(reading);
}

Task<std::int64_t> number(const ferrule::client::Client& client, ab::AbPropKey key) {
  const auto props = client.ab_props();
  if (!props) co_return key.fallback.as_integer();
  auto reading = props->get_value(key);
  co_return co_await std::move(reading);
}

/// The cached LID user of a phone-number user.
Task<std::optional<std::string>> cached_lid(const ferrule::client::Client& client, std::string_view phone) {
  const auto caches = client.caches();
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, phone);
  auto lid = co_await std::move(looking);
  if (!lid) co_return std::nullopt;
  co_return std::string(lid->view());
}

Task<std::optional<std::string>> cached_phone(const ferrule::client::Client& client, std::string_view lid) {
  const auto caches = client.caches();
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  auto looking = ferrule::cache::lid_pn_cache::phone_for_lid(*caches->lid_pn, lid);
  co_return co_await std::move(looking);
}

/// The contact's LID user: its own for a LID JID, else the cached one.
Task<std::optional<std::string>> lid_user_of(const ferrule::client::Client& client, const Jid& jid) {
  if (jid.server == JidServer::Lid) co_return std::string(jid.user.view());
  auto looking = cached_lid(client, jid.user.view());
  co_return co_await std::move(looking);
}

bool starts_with(std::string_view text, std::string_view prefix) noexcept { return text.substr(0, prefix.size()) == prefix; }

/// Sends the issue request for `target` at `t`; the parsed tokens, or the
/// failure's text.
Task<std::expected<std::vector<stanza_tc::TcToken>, std::string>> send_issue(
    const std::shared_ptr<ferrule::client::Client>& client, const Jid& target, std::int64_t t) {
  const std::vector<Jid> targets{target};
  auto query = stanza_tc::build_issue_iq(targets, t);
  auto sending = client->send_iq(client->generate_request_id(), ferrule::client::IqBody(std::move(query)));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().message());
  if (!*answer) co_return std::unexpected(std::string("empty answer"));
  auto parsed = stanza_tc::parse_tokens((*answer)->as_ref());
  if (!parsed) co_return std::unexpected(parsed.error().message());
  co_return std::move(*parsed);
}

}  // namespace

TokenConfig clamp_config(std::int64_t duration, std::int64_t num_buckets, std::int64_t sender_duration,
                         std::int64_t sender_num_buckets) noexcept {
  return TokenConfig{.duration = clamp_duration(duration),
                     .num_buckets = std::max<std::int64_t>(num_buckets, 1),
                     .sender_duration = clamp_duration(sender_duration),
                     .sender_num_buckets = std::max<std::int64_t>(sender_num_buckets, 1)};
}

std::int64_t window_cutoff(std::int64_t now, std::int64_t duration, std::int64_t num_buckets) noexcept {
  const std::int64_t d = clamp_duration(duration);
  const std::int64_t n = std::max<std::int64_t>(num_buckets, 1);
  return (floor_div(now, d) - n + 1) * d;
}

bool token_usable(const Bytes& token, std::int64_t token_timestamp, const TokenConfig& config,
                  std::int64_t now) noexcept {
  if (token.empty()) return false;
  return token_timestamp >= window_cutoff(now, config.duration, config.num_buckets);
}

bool issue_due(std::optional<std::int64_t> sender_timestamp, const TokenConfig& config, std::int64_t now) noexcept {
  if (!sender_timestamp) return true;
  const std::int64_t d = clamp_duration(config.sender_duration);
  return floor_div(*sender_timestamp, d) < floor_div(now, d);
}

bool sender_live(std::int64_t sender_timestamp, const TokenConfig& config, std::int64_t now) noexcept {
  return sender_timestamp >= window_cutoff(now, config.sender_duration, config.sender_num_buckets);
}

bool eligible_contact(const Jid& jid) noexcept {
  const std::string_view user = jid.user.view();
  if (jid.server == JidServer::Bot) return false;
  if (jid.server == JidServer::Broadcast && user == "status") return false;
  if (jid.server == JidServer::Pn && jid.device == 0) {
    if (user.size() >= 7 && starts_with(user, "1313555")) return false;
    if (user.size() >= 9 && starts_with(user, "131655500")) return false;
  }
  return true;
}

Task<TokenConfig> token_config(const ferrule::client::Client& client) {
  auto d = number(client, ab::keys::kTcTokenDuration);
  const std::int64_t duration = co_await std::move(d);
  auto n = number(client, ab::keys::kTcTokenNumBuckets);
  const std::int64_t buckets = co_await std::move(n);
  auto sd = number(client, ab::keys::kTcTokenDurationSender);
  const std::int64_t sender_duration = co_await std::move(sd);
  auto sn = number(client, ab::keys::kTcTokenNumBucketsSender);
  const std::int64_t sender_buckets = co_await std::move(sn);
  co_return clamp_config(duration, buckets, sender_duration, sender_buckets);
}

Task<std::string> token_key(const ferrule::client::Client& client, const Jid& jid) {
  auto looking = lid_user_of(client, jid);
  auto lid = co_await std::move(looking);
  if (lid) co_return std::move(*lid);
  co_return std::string(jid.user.view());
}

Task<std::optional<Bytes>> lookup_token(const ferrule::client::Client& client, const Jid& jid) {
  const auto store = client.store();
  if (!store) co_return std::nullopt;
  auto keying = token_key(client, jid);
  std::string key = co_await std::move(keying);
  auto configuring = token_config(client);
  const TokenConfig config = co_await std::move(configuring);
  auto reading = store->get_tc_token(std::move(key));
  auto entry = co_await std::move(reading);
  if (!entry) {
    log()->warn("Failed to get tc_token for {}: {}", shown(jid), entry.error().to_string());
    co_return std::nullopt;
  }
  if (!*entry) co_return std::nullopt;
  if (!token_usable((*entry)->token, (*entry)->token_timestamp, config, now_seconds(client))) co_return std::nullopt;
  co_return std::move((*entry)->token);
}

Task<PrivacyTokenPlan> plan_privacy_token(std::shared_ptr<ferrule::client::Client> client, Jid to,
                                          std::vector<Node>& extra_children, std::int64_t timestamp) {
  PrivacyTokenPlan plan;
  if (!client || client->is_own_jid(to) || !eligible_contact(to)) co_return plan;

  auto finding = lid_user_of(*client, to);
  const std::optional<std::string> lid_user = co_await std::move(finding);
  std::string key = lid_user ? *lid_user : std::string(to.user.view());
  auto configuring = token_config(*client);
  const TokenConfig config = co_await std::move(configuring);

  std::optional<ferrule::ferrobase::store_backend::TcTokenEntry> entry;
  if (const auto store = client->store()) {
    auto reading = store->get_tc_token(std::move(key));
    auto read = co_await std::move(reading);
    if (read) {
      entry = std::move(*read);
    } else {
      log()->warn("Failed to get tc_token for {}: {}", shown(to), read.error().to_string());
    }
  }
  plan.issue = !entry || issue_due(entry->sender_timestamp, config, timestamp);
  const bool usable = entry && token_usable(entry->token, entry->token_timestamp, config, timestamp);

  auto first = flag(*client, ab::keys::kPrivacyTokenOnAllOneOnOne);
  const bool tctoken_on = co_await std::move(first);
  auto second = flag(*client, ab::keys::kNctTokenSendEnabled);
  const bool cstoken_on = co_await std::move(second);

  std::optional<Bytes> salt;
  if (const auto& persistence = client->persistence()) {
    if (const auto device = persistence->device_snapshot()) salt = device->nct_salt;
  }

  if (usable && tctoken_on) {
    plan.kind = PrivacyTokenKind::TcToken;
    extra_children.push_back(stanza_tc::build_node(entry->token));
  } else if (salt && lid_user && cstoken_on) {
    plan.kind = PrivacyTokenKind::CsToken;
    const std::string text = Jid::with_user_server(*lid_user, JidServer::Lid).to_string();
    const auto mac = stanza_tc::compute_cstoken(
        *salt, ferrule::ferrobase::binary::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    extra_children.push_back(stanza_tc::build_cstoken_node(mac));
  }
  log()->debug("privacy token for {}: {}", shown(to), debug_name(plan.kind));
  co_return plan;
}

Task<bool> choose_privacy_token(std::shared_ptr<ferrule::client::Client> client, Jid to,
                                std::vector<Node>& extra_children, std::int64_t timestamp) {
  auto planning = plan_privacy_token(std::move(client), std::move(to), extra_children, timestamp);
  const PrivacyTokenPlan plan = co_await std::move(planning);
  co_return plan.issue;
}

Task<Jid> issue_target(const ferrule::client::Client& client, const Jid& jid) {
  auto reading = flag(client, ab::keys::kLidTrustedTokenIssueToLid);
  const bool to_lid = co_await std::move(reading);
  if (to_lid) {
    if (jid.server == JidServer::Lid) co_return jid.to_bare();
    auto looking = cached_lid(client, jid.user.view());
    const auto lid = co_await std::move(looking);
    if (lid) co_return Jid::with_user_server(*lid, JidServer::Lid);
    co_return jid.to_bare();
  }
  if (jid.server != JidServer::Lid) co_return jid.to_bare();
  auto looking = cached_phone(client, jid.user.view());
  const auto phone = co_await std::move(looking);
  if (phone) co_return Jid::with_user_server(*phone, JidServer::Pn);
  co_return jid.to_bare();
}

Task<void> issue_after_send(std::shared_ptr<ferrule::client::Client> client, Jid jid) {
  if (!client || !eligible_contact(jid)) co_return;
  auto targeting = issue_target(*client, jid);
  const Jid target = co_await std::move(targeting);
  auto issuing = send_issue(client, target, now_seconds(*client));
  auto issued = co_await std::move(issuing);
  if (!issued) {
    log()->debug("Failed to issue tc_token for {}: {}", shown(target), issued.error());
    co_return;
  }
  const auto store = client->store();
  if (!store) co_return;
  auto keying = token_key(*client, jid);
  std::string key = co_await std::move(keying);
  auto recording = store->update_tc_token_sender_timestamp(std::move(key), now_seconds(*client));
  auto recorded = co_await std::move(recording);
  if (!recorded) {
    log()->warn("Failed to record tc_token sender_timestamp for {}: {}", shown(jid), recorded.error().to_string());
  }
}

void spawn_issue_after_send(const std::weak_ptr<ferrule::client::Client>& client, Jid jid) {
  const auto held = client.lock();
  if (!held || !held->runtime()) {
    log()->debug("Skipping fire-and-forget issuance: client dropped");
    return;
  }
  held->runtime()->spawn(issue_after_send(held, std::move(jid)), "tc token issue");
}

Task<void> reissue_after_identity_change(std::shared_ptr<ferrule::client::Client> client, Jid jid) {
  if (!client) co_return;
  // At most one re-issue per contact: a second one finding the contact's
  // lock taken does nothing.
  const ferrule::cache::SessionLockTable table = client->signal_address_locks();
  auto finding = ferrule::cache::lock_object(table, jid.to_bare_string());
  const ferrule::cache::LockObject lock = co_await std::move(finding);
  auto hold = lock->try_lock();
  if (!hold) co_return;

  const auto store = client->store();
  if (!store) co_return;
  auto keying = token_key(*client, jid);
  std::string key = co_await std::move(keying);
  auto reading = store->get_tc_token(key);
  auto entry = co_await std::move(reading);
  if (!entry || !*entry || !(*entry)->sender_timestamp) co_return;
  const std::int64_t sender_timestamp = *(*entry)->sender_timestamp;

  auto configuring = token_config(*client);
  const TokenConfig config = co_await std::move(configuring);
  if (!sender_live(sender_timestamp, config, now_seconds(*client))) co_return;

  auto targeting = issue_target(*client, jid);
  const Jid target = co_await std::move(targeting);
  auto issuing = send_issue(client, target, sender_timestamp);
  auto issued = co_await std::move(issuing);
  if (!issued) {
    log()->debug("Failed to re-issue tctoken after identity change for {}: {}", shown(jid), issued.error());
    co_return;
  }
  for (auto& token : *issued) {
    if (token.token.empty()) continue;
    ferrule::ferrobase::store_backend::TcTokenEntry stored{.token = std::move(token.token),
                                                           .token_timestamp = token.timestamp,
                                                           .sender_timestamp = sender_timestamp};
    auto putting = store->put_tc_token(std::string(token.jid.user.view()), std::move(stored));
    auto put = co_await std::move(putting);
    if (!put) log()->warn("Failed to store re-issued tc_token: {}", put.error().to_string());
  }
  log()->debug("Re-issued tctoken after identity change for {}", shown(jid));
}

Task<std::expected<std::uint32_t, GeneralError>> prune_expired_tokens(const ferrule::client::Client& client) {
  const auto store = client.store();
  if (!store) co_return std::unexpected(GeneralError::msg("trusted-contact token pruning needs a store"));
  auto configuring = token_config(client);
  const TokenConfig config = co_await std::move(configuring);
  const std::int64_t token_cutoff = window_cutoff(now_seconds(client), config.duration, config.num_buckets);
  const std::int64_t sender_cutoff =
      window_cutoff(now_seconds(client), config.sender_duration, config.sender_num_buckets);
  auto deleting = store->delete_expired_tc_tokens(token_cutoff, sender_cutoff);
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(GeneralError::from(std::move(deleted).error()));
  if (*deleted > 0) ferrule::ferrobase::support::logger_for(kPruneLogTarget)->info("Pruned {} expired tc_tokens", *deleted);
  co_return *deleted;
}

}  // namespace ferrule::send::tctoken
