// durability_replay.cpp - a message already processed, recovered from the
// pending-inbound buffer or only acknowledged.
#include "ferrule/src/message/receive/plaintext/durability_replay.h"

#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/receive/plaintext/plaintext_services.h"

namespace ferrule::message::receive::plaintext {

namespace {

void dr_queue_receipt(const std::shared_ptr<ferrule::client::Client>& client, const PlaintextServices& services,
                      std::shared_ptr<const MessageInfo> info) {
  if (services.options().queue_delivery_receipt) {
    services.options().queue_delivery_receipt(client, std::move(info));
    return;
  }
  ferrule::message::dispatch::queue_delivery_receipt(client, std::move(info));
}

std::shared_ptr<spdlog::logger> dr_log() { return ferrule::ferrobase::support::logger_for("ferrule::message::receive"); }

}  // namespace

Task<bool> replay_from_pending_inbound(std::shared_ptr<ferrule::client::Client> client,
                                       std::shared_ptr<const MessageInfo> info) {
  if (!client || !info) co_return false;
  const auto services = PlaintextServices::of(client);
  // The buffer is written only while an inbound durability hook is installed.
  const auto store = client->store();
  if (!client->inbound_durability_hook() || !store) {
    dr_queue_receipt(client, *services, info);
    co_return false;
  }
  std::string chat = info->source.chat.to_string();
  std::string sender = info->source.sender.to_string();
  auto reading = store->get_pending_inbound(chat, sender, info->id);
  auto read = co_await std::move(reading);
  if (!read) {
    dr_log()->warn("[msg:{}] failed to read pending inbound buffer; suppressing ack for redelivery: {}", info->id,
                   read.error().to_string());
    co_return false;
  }
  if (!*read) {
    dr_queue_receipt(client, *services, info);
    co_return false;
  }
  ferrule::ferroschema::Message message;
  if (auto decoded = ferrule::ferroschema::decode_message(**read, message); !decoded) {
    dr_log()->error("[msg:{}] failed to decode buffered inbound message; acking to unstick queue: {}", info->id,
                    decoded.error().message());
    auto deleting = store->delete_pending_inbound(std::move(chat), std::move(sender), info->id);
    const auto deleted = co_await std::move(deleting);
    (void)deleted;
    dr_queue_receipt(client, *services, info);
    co_return false;
  }
  auto dispatching = services->options().dispatch
                         ? services->options().dispatch(client, std::move(message), std::nullopt, info, false)
                         : ferrule::message::dispatch::dispatch_message(client, std::move(message), std::nullopt,
                                                                        info, false);
  const auto outcome = co_await std::move(dispatching);
  co_return outcome.is_durable() || outcome.is_staged();
}

}  // namespace ferrule::message::receive::plaintext
