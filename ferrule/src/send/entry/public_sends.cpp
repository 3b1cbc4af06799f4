// public_sends.cpp - send with options, message actions and pin in chat.
#include "ferrule/src/send/entry/public_sends.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/stanza/message_id.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/message/message_wrappers.h"
#include "ferrule/src/request/send_conversion/downcast_client_error.h"
#include "ferrule/src/send/entry/send_message.h"
#include "ferrule/src/send/stanza/channel_stanza.h"
#include "ferrule/src/send/stanza/message_meta.h"
#include "ferrule/src/send/stanza/payload_children.h"

namespace ferrule::send {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::support::Task;
using ferrule::request::SendError;

std::int64_t public_now_ms(const ferrule::client::Client& client) {
  const auto since_epoch = client.clock()->system_now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::string new_message_id(const ferrule::client::Client& client, std::int64_t seconds) {
  return client.generate_message_id_at(static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds));
}

}  // namespace

Task<PublicSendResult> send_message_with_options(std::shared_ptr<ferrule::client::Client> client, Jid to,
                                                 SharedMessage message, SendOptions options) {
  if (!message) co_return std::unexpected(SendError::invalid_request("the message to send is missing"));
  if (auto refused = stanza::find_payload_child(options.extra_nodes)) co_return std::unexpected(std::move(*refused));
  if (options.message_id && options.message_id->empty()) {
    co_return std::unexpected(SendError::invalid_request(kEmptyMessageId));
  }
  if (options.ephemeral_expiration && *options.ephemeral_expiration != 0) {
    auto own = std::make_shared<ferrule::ferroschema::Message>(*message);
    if (ferrule::message::set_ephemeral_expiration(*own, *options.ephemeral_expiration)) {
      message = std::move(own);
    } else {
      ferrule::ferrobase::support::logger_for(kSendLogTarget)->warn(kExpirationNotApplicable);
    }
  }
  const std::int64_t time = public_now_ms(*client) / 1000;
  std::string id = options.message_id ? *options.message_id : new_message_id(*client, time);
  const Jid chat = to;

  if (to.server == JidServer::Newsletter) {
    Node stanza = stanza::build_channel_stanza(to, *message, id, options.stanza_type, std::move(options.extra_nodes));
    auto writing = client->send_stanza(std::move(stanza));
    auto written = co_await std::move(writing);
    if (!written) {
      co_return std::unexpected(ferrule::request::send_conversion::downcast_client_error(
          ferrule::ferrobase::support::GeneralError::from(std::move(written).error())));
    }
    co_return SendReceipt{.message_id = std::move(id), .delivery = std::nullopt, .chat = chat, .message = message};
  }

  auto [edit, meta] = stanza::edit_and_meta(*message);
  auto biz = stanza::biz_node(*message, time);
  auto merged = stanza::merge_extra_children(to, std::move(meta), std::move(biz), std::move(options.extra_nodes));
  if (!merged) co_return std::unexpected(std::move(merged).error());

  SendMessageRequest request{.client = client,
                             .to = std::move(to),
                             .message = message,
                             .message_id = id,
                             .timestamp = time,
                             .extra_nodes = std::move(*merged),
                             .edit = std::move(edit),
                             .peer = false,
                             .refresh_group_metadata = options.refresh_group_metadata,
                             .force_device_refresh = options.force_device_refresh,
                             .retransmission = false,
                             .stanza_type = options.stanza_type};
  auto sending = send_message(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(ferrule::request::send_conversion::downcast_client_error(std::move(sent).error()));
  co_return SendReceipt{.message_id = std::move(id), .delivery = std::move(*sent), .chat = chat, .message = message};
}

Task<PublicSendResult> send_with_new_id(std::shared_ptr<ferrule::client::Client> client, Jid to,
                                        ferrule::ferroschema::Message message, std::optional<std::string> message_id,
                                        std::optional<EditKind> edit) {
  const std::int64_t time = public_now_ms(*client) / 1000;
  const bool retransmission = message_id.has_value();
  std::string id = message_id ? std::move(*message_id) : new_message_id(*client, time);
  auto shared = std::make_shared<const ferrule::ferroschema::Message>(std::move(message));
  const Jid chat = to;
  SendMessageRequest request{.client = client,
                             .to = std::move(to),
                             .message = shared,
                             .message_id = id,
                             .timestamp = time,
                             .extra_nodes = {},
                             .edit = std::move(edit),
                             .peer = false,
                             .refresh_group_metadata = false,
                             .force_device_refresh = false,
                             .retransmission = retransmission,
                             .stanza_type = std::nullopt};
  auto sending = send_message(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(ferrule::request::send_conversion::downcast_client_error(std::move(sent).error()));
  co_return SendReceipt{.message_id = std::move(id), .delivery = std::move(*sent), .chat = chat, .message = shared};
}

Task<PublicSendResult> send_pin_in_chat(std::shared_ptr<ferrule::client::Client> client, Jid chat,
                                        ferrule::ferroschema::MessageKey key, std::int32_t pin_type,
                                        std::uint32_t duration_seconds) {
  ferrule::ferroschema::Message message;
  auto* pin = message.mutable_pin_in_chat_message();
  *pin->mutable_key() = std::move(key);
  pin->set_type(static_cast<ferrule::ferroschema::PinType>(pin_type));
  pin->set_sender_timestamp_ms(public_now_ms(*client));
  message.mutable_message_context_info()->set_message_add_on_duration_in_secs(duration_seconds);
  auto sending = send_with_new_id(std::move(client), std::move(chat), std::move(message), std::nullopt,
                                  EditKind(EditKind::Kind::Two));
  co_return co_await std::move(sending);
}

}  // namespace ferrule::send
