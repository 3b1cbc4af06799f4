#include "ferrule/src/retry/handling/sender_key_repair.h"

#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/retry/handling/retry_request.h"

namespace ferrule::retry::handling {

namespace {

std::shared_ptr<spdlog::logger> sk_log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

bool is_lid_family(const Jid& jid) noexcept {
  return jid.server == JidServer::Lid || jid.server == JidServer::HostedLid;
}

/// The user part of a JID text, or the text itself when it is no JID.
std::string_view user_of_text(std::string_view text) {
  const auto at = text.find('@');
  std::string_view user = at == std::string_view::npos ? text : text.substr(0, at);
  const auto colon = user.find(':');
  if (colon != std::string_view::npos) user = user.substr(0, colon);
  const auto dot = user.find('.');
  if (dot != std::string_view::npos) user = user.substr(0, dot);
  return user;
}

/// The chat's send lock, when the client has caches.
Task<std::optional<ferrule::cache::HeldLock>> lock_chat(const ClientPtr& client, Jid chat) {
  const auto caches = client->caches();
  if (!caches) co_return std::nullopt;
  auto locking = ferrule::cache::lock_entry(caches->chat_locks, std::move(chat));
  co_return co_await std::move(locking);
}

}  // namespace

Task<void> mark_sender_key_forget(ClientPtr client, Jid chat, Jid requester, Jid device) {
  if (!client) co_return;
  const auto chat_text = chat.to_string();
  const auto kind = is_status_broadcast(chat) ? "status broadcast" : "group";
  auto host = ferrule::client::sender_keys::client_sender_key_host(client);
  auto locking = lock_chat(client, chat);
  auto held = co_await std::move(locking);
  auto marking = ferrule::client::sender_keys::mark_devices(std::move(host), chat_text, {device}, false, true);
  const auto marked = co_await std::move(marking);
  if (!marked) {
    sk_log()->warn("Failed to mark sender key forget for {} in {}: {}", ferrule::handlers::redacted_jid(requester),
                   chat_text, marked.error().message());
  } else {
    sk_log()->debug("Marked {} for fresh SKDM in {} {} due to retry receipt", ferrule::handlers::redacted_jid(device),
                    kind, chat_text);
  }
}

bool is_group_member(const GroupRoutingInfo* info, const Jid& requester,
                     std::optional<std::string_view> counterpart_user) {
  if (info == nullptr || requester.user.view().empty()) return false;
  const auto user = requester.user.view();
  const bool lid = is_lid_family(requester);
  for (const auto& participant : info->participants) {
    const auto participant_user = participant.user.view();
    if (is_lid_family(participant) == lid && participant_user == user) return true;
    if (counterpart_user && is_lid_family(participant) != lid && participant_user == *counterpart_user) return true;
  }
  for (const auto& [lid_text, pn] : info->lid_to_pn_map) {
    if (lid ? user_of_text(lid_text) == user : pn.user.view() == user) return true;
  }
  return false;
}

Task<void> rotate_for_unknown_participant(ClientPtr client, Jid chat, Jid requester,
                                          std::optional<GroupRoutingInfo> info) {
  if (!client) co_return;
  const auto chat_text = chat.to_string();
  sk_log()->warn(
      "Unknown device {} in group {} \u2014 forcing full sender key rotation (matches the web client's rotateKey "
      "behavior)",
      ferrule::handlers::redacted_jid(requester), chat_text);
  auto host = ferrule::client::sender_keys::client_sender_key_host(client);
  const auto own = host.own_account ? host.own_account() : ferrule::client::sender_keys::OwnAccount{};
  std::vector<Jid> discard;
  if (info) {
    const auto& chosen = info->addressing_mode == ferrule::ferrobase::cached_records::AddressingMode::Lid ? own.lid : own.pn;
    if (chosen) discard.push_back(*chosen);
  } else {
    if (own.lid) discard.push_back(*own.lid);
    if (own.pn) discard.push_back(*own.pn);
  }
  {
    auto locking = lock_chat(client, chat);
    auto held = co_await std::move(locking);
    if (host.delete_sender_key) {
      for (const auto& sender : discard) {
        const auto name = ferrule::ferrobase::libsignal::store::SenderKeyName::for_sender_jid(chat, sender);
        auto deleting = host.delete_sender_key(name.text());
        co_await std::move(deleting);
      }
    }
    auto resetting = ferrule::client::sender_keys::reset_sender_key_device_tracking(host, chat_text);
    const auto reset = co_await std::move(resetting);
    if (!reset) sk_log()->warn("Failed to clear sender key devices for rotation: {}", reset.error());
  }
  auto flushing = client->persist_signal_state_logged("unknown-participant rotation");
  co_await std::move(flushing);
}

}  // namespace ferrule::retry::handling
