#include "ferrule/src/send/repair/phash_mismatch.h"

#include <limits>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/accessors/group_metadata.h"
#include "ferrule/src/client/adapters/cache_adapter.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/send/group/device_filters.h"
#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/group/phash_context.h"
#include "ferrule/src/send/repair/group_repair.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_cache.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"

namespace ferrule::send::repair {

namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::store::SenderKeyName;

const auto& send_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::send");
  return logger;
}
const auto& node_io_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::client::node_io");
  return logger;
}

bool is_status(const Jid& chat) {
  return chat.server == JidServer::Broadcast && chat.user.view() == "status";
}
std::string shown(const Jid& jid) {
  return ferrule::handlers::redacted_jid(jid);
}

Task<void> run_timed_repair(std::shared_ptr<Client> client,
                            const ferrule::client::PhashRepairRequest& request,
                            const ferrule::send::group::PhashContext& context) {
  const auto& data = *context.group_repair;
  GroupRepairRequest repair{.client = client,
                            .group = request.data.chat,
                            .message_id = request.ack_id.value_or(std::string()),
                            .reached_devices = context.reached_devices,
                            .markers = data.markers,
                            .message_secret = data.message_secret,
                            .lid_addressing = data.lid_addressing,
                            .generation = data.generation};
  std::int64_t minutes = 0;
  if (const auto& props = client->ab_props()) {
    auto reading = props->get_value(ferrule::ferrobase::store::ab_props::keys::kWebE2eBackfillExpireTime);
    minutes = co_await std::move(reading);
  }
  const auto window =
      std::chrono::duration_cast<ferrule::ferrobase::support::Clock::Duration>(repair_window(minutes));
  const auto now = client->clock()->now();
  const auto deadline = request.seen_at + window;
  if (deadline <= now) co_return;
  auto task = repair_group_fanout(std::move(repair));
  auto racing = ferrule::ferrobase::runtime::with_timeout(client->runtime(), deadline - now, std::move(task));
  auto raced = co_await std::move(racing);
  if (!raced) co_return;  // the window ended first: dropped unfinished
  if (!*raced) node_io_log()->warn("Group phash repair failed: {}", raced->error().message());
}

/// The resend to the devices a direct send resolved but did not reach.
Task<void> resend_direct(std::shared_ptr<Client> client, const ferrule::client::PhashRepairRequest& request,
                         const ferrule::send::group::PhashContext& context, const RepairSeams& seams) {
  const Jid& chat = request.data.chat;
  const auto device = client->persistence() ? client->persistence()->device_snapshot() : nullptr;
  if (!device || !device->pn) co_return;
  std::vector<Jid> users{chat.to_bare(), device->pn->to_bare()};
  if (device->lid) users.push_back(device->lid->to_bare());
  auto resolving = ferrule::client::device_registry::get_user_devices(
      ferrule::send::group::group_registry(client), std::move(users));
  auto now = co_await std::move(resolving);
  if (!now) {
    send_log()->warn("phash mismatch for {}: could not re-resolve devices: {}", shown(chat),
                     now.error().message());
    co_return;
  }
  const auto missed =
      ferrule::send::group::direct_missed_devices(*now, *context.resolved_devices, *context.reached_devices);
  if (missed.empty()) {
    send_log()->debug("phash mismatch for {}: refreshed list holds no device the send missed", shown(chat));
    co_return;
  }
  const std::string id = request.ack_id.value_or(std::string());
  send_log()->info("phash mismatch for {}: resending {} to {} device(s) the send missed", shown(chat), id,
                   missed.size());
  auto loading = ferrule::send::sent_messages::load_for_repair(*client, chat, id);
  auto payload = co_await std::move(loading);
  if (!payload || !*payload) {
    send_log()->debug(
        "phash mismatch for {}: message {} is no longer held; the device list is refreshed, so the next send "
        "reaches "
        "everyone",
        shown(chat), id);
    co_return;
  }
  if (!seams.resend) co_return;
  for (const auto& target : missed) {
    auto message = std::make_shared<ferroschema::Message>();
    if (!message->ParseFromArray((*payload)->data(), static_cast<int>((*payload)->size()))) {
      send_log()->warn("phash mismatch for {}: cached {} does not decode: {}", shown(chat), id,
                       "invalid protobuf");
      co_return;
    }
    const bool own = target.user.view() == device->pn->user.view() ||
                     (device->lid && target.user.view() == device->lid->user.view());
    auto mapping = ferrule::send::sent_messages::resolve_lid_jid(*client, target);
    const Jid lid_target = co_await std::move(mapping);
    ResendRequest resend{.client = client,
                         .message = std::move(message),
                         .chat = chat,
                         .message_id = id,
                         .device = lid_target,
                         .attempt = 1,
                         .recipient = own ? std::optional<Jid>(chat) : std::nullopt};
    auto resending = seams.resend(std::move(resend));
    auto resent = co_await std::move(resending);
    if (!resent) {
      send_log()->warn("phash mismatch for {}: resend of {} to {} failed: {}", shown(chat), id,
                       shown(lid_target), resent.error().message());
    }
  }
}

}  // namespace

std::chrono::nanoseconds repair_window(std::int64_t minutes) noexcept {
  if (minutes <= 0) return std::chrono::seconds(300);
  constexpr std::int64_t kLargestMinutes = std::numeric_limits<std::int64_t>::max() / 60 / 1'000'000'000;
  if (minutes > kLargestMinutes) return std::chrono::nanoseconds::max();
  return std::chrono::minutes(minutes);
}

Task<void> handle_phash_mismatch(std::shared_ptr<Client> client, ferrule::client::PhashRepairRequest request,
                                 RepairSeams seams) {
  if (!client) co_return;
  const auto context = ferrule::send::group::phash_context_of(request.data);
  // 1. The connection the message was sent on must still be the current one.
  if (context && client->connection_generation() != context->generation) co_return;

  // 2. The timed repair of a group fan-out.
  if (context && context->group_repair && context->reached_devices) {
    auto repairing = run_timed_repair(client, request, *context);
    co_await std::move(repairing);
    co_return;
  }

  // 3./4. The fallback.
  const Jid& chat = request.data.chat;
  send_log()->warn("Phash mismatch for {}: ours={}, server={}", shown(chat), request.data.expected_phash,
                   request.server_phash);
  const bool group_chat = chat.server == JidServer::Group;
  const bool status_chat = is_status(chat);

  // 5. Device caches of a direct chat.
  if (!group_chat && !status_chat) {
    auto dropping = ferrule::send::group::invalidate_device_cache(client, std::string(chat.user.view()));
    co_await std::move(dropping);
    if (const auto own_pn = client->own_pn()) {
      auto dropping_own =
          ferrule::send::group::invalidate_device_cache(client, std::string(own_pn->user.view()));
      co_await std::move(dropping_own);
    }
  }

  // 6./7. The sender-key state of the chat.
  const std::string chat_text = chat.to_string();
  auto host = ferrule::client::sender_keys::client_sender_key_host(client);
  if (status_chat) {
    bool fallback = false;
    {
      auto locking = ferrule::client::adapters::cache_adapter::lock_entry(*host.caches, chat);
      auto lock = co_await std::move(locking);
      auto resetting = ferrule::client::sender_keys::reset_sender_key_device_tracking(host, chat_text);
      auto reset = co_await std::move(resetting);
      if (!reset) {
        send_log()->warn(
            "phash mismatch: clear_sender_key_devices failed: {} — deleting own sender key as fallback to "
            "force "
            "redistribution",
            reset.error());
        for (const auto& own : {client->own_lid(), client->own_pn()}) {
          if (!own) continue;
          auto deleting =
              client->signal_cache()->delete_sender_key(SenderKeyName::for_sender_jid(chat, *own).text());
          co_await std::move(deleting);
        }
        fallback = true;
      }
    }
    if (fallback) {
      auto persisting = client->persist_signal_state_logged("phash-mismatch-fallback");
      co_await std::move(persisting);
    }
  } else if (!group_chat && host.caches && host.caches->sender_keys) {
    auto dropping = ferrule::sender_key_device_cache::invalidate_group(
        host.caches->sender_keys->sender_key_devices(), chat_text);
    co_await std::move(dropping);
  }

  // 8. A group-like waiter on the status address: its group record goes.
  if (context && context->group && !group_chat) {
    auto locking = ferrule::client::adapters::cache_adapter::lock_entry(*host.caches, chat);
    auto lock = co_await std::move(locking);
    auto dropping = ferrule::client::accessors::invalidate_group_cache(client, chat);
    co_await std::move(dropping);
  }

  // 9. A group's device lists are refreshed in the background.
  if (group_chat) {
    const bool lid = context && context->group_repair && context->group_repair->lid_addressing;
    spawn_group_refresh(client, client->connection_generation(), chat, lid);
  }

  // 10. The resend of a direct send to the devices it missed.
  if (context && context->reached_devices && context->resolved_devices) {
    auto resending = resend_direct(client, request, *context, seams);
    co_await std::move(resending);
  }
}

void install_repair_hooks(Client& client, RepairSeams seams) {
  auto hooks = client.answer_hooks();
  hooks.phash_repair = [seams = std::move(seams)](std::shared_ptr<Client> owner,
                                                  ferrule::client::PhashRepairRequest request) -> Task<void> {
    return handle_phash_mismatch(std::move(owner), std::move(request), seams);
  };
  client.set_answer_hooks(std::move(hooks));
}

}  // namespace ferrule::send::repair
