// client_frame_dispatch.cpp - one received frame to its stanza, where that
// stanza is processed, and the lists that see stanzas before their
// handlers (interceptors, observers); the message-processing permits.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/socket/noise_socket.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/node_io/stanza_rules.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
namespace binary = ferrule::ferrobase::binary;

namespace {

/// The first attribute named `key` of a streamed header, as text.
std::optional<ferrule::ferrobase::binary::TextRef> header_attr(const binary::NodeHeader& header, std::string_view key) {
  for (const auto& attr : header.attrs) {
    if (attr.key.view() == key) return attr.value.to_cow_str();
  }
  return std::nullopt;
}

/// The id of an <iq type="result"> header; none for any other stanza.
std::optional<std::string> streamable_result_id(const binary::NodeHeader& header) {
  if (header.tag.view() != "iq") return std::nullopt;
  const auto type = header_attr(header, "type");
  if (!type || type->view() != "result") return std::nullopt;
  auto id = header_attr(header, "id");
  if (!id) return std::nullopt;
  return std::string(id->view());
}

/// The whole node of a payload, inflated first when its flags byte says so.
std::optional<Node> decode_whole(const SharedBytes& payload) {
  const auto recv_log = support::logger_for("Client/Recv");
  const auto unpacked = binary::unpack_frame(payload);
  if (!unpacked) {
    recv_log->warn("Failed to decompress frame: {}", unpacked.error().message());
    return std::nullopt;
  }
  const auto node = binary::unmarshal_ref(unpacked->span());
  if (!node) {
    recv_log->warn("Failed to unmarshal node: {}", node.error().message());
    return std::nullopt;
  }
  return node->to_owned();
}

}  // namespace

std::optional<Node> Client::decode_frame(ferrule::ferrobase::socket::NoiseSocket& socket, SharedBytes frame) {
  auto plaintext = socket.decrypt_frame(frame.to_vector());
  if (!plaintext) {
    support::logger_for("ferrule::client::node_io")->error("Failed to decrypt frame: {}", plaintext.error().message());
    return std::nullopt;
  }
  SharedBytes payload(std::move(*plaintext));
  // Stale reads of the four counters only choose the ordinary path.
  if (waiters_->waiters.streaming_count() != 0 && stanza_observer_count_.load() == 0 &&
      raw_stanza_listeners() == 0 && incoming_waiters_.count() == 0) {
    return decode_streamed(std::move(payload));
  }
  return decode_whole(payload);
}

std::optional<Node> Client::decode_streamed(SharedBytes payload) {
  const auto recv_log = support::logger_for("Client/Recv");
  auto created = binary::NodeStream::create(payload);
  if (!created) {
    recv_log->warn("Failed to decode frame: {}", created.error().message());
    return std::nullopt;
  }
  auto stream = std::move(*created);
  std::optional<std::string> id;
  {
    // The header borrows the stream's bytes: it goes before the stream moves.
    auto header = stream.next();
    if (!header || !*header) {
      recv_log->warn("Failed to decode frame: {}",
                     header ? std::string("the frame holds no stanza") : header.error().message());
      return std::nullopt;
    }
    id = streamable_result_id(**header);
  }
  if (id) {
    std::optional<StreamedIqCallback> callback;
    {
      const std::lock_guard lock(waiters_->mutex);
      callback = waiters_->waiters.remove_streaming(*id);
    }
    if (callback) {
      recv_log->debug("<iq type=\"result\"> consumed as a stream");
      (*callback)(StreamedIqPayload(std::in_place_type<binary::NodeStream>, std::move(stream)), false);
      return std::nullopt;
    }
  }
  // Anything else is decoded whole. Nothing has been taken from a
  // compressed stream's inflated bytes yet, so they are decoded in place;
  // a stream that cannot hand them over (an uncompressed payload) is read
  // on the ordinary path, which needs no copy for it.
  auto inflated = std::move(stream).into_decompressed();
  if (!inflated) return decode_whole(payload);
  if (!*inflated) {
    recv_log->warn("Failed to decode frame: {}", inflated->error().message());
    return std::nullopt;
  }
  const auto node = binary::unmarshal_ref(**inflated);
  if (!node) {
    recv_log->warn("Failed to unmarshal node: {}", node.error().message());
    return std::nullopt;
  }
  return node->to_owned();
}

bool Client::handle_on_loop(const Node& node) const {
  const auto& bus = events_;
  return node_io::handle_on_loop(
      node, node_io::LoopChoiceInputs{
                .raw_stanza_listeners = raw_stanza_listeners() != 0,
                .ack_event_wanted = bus && bus->wants(ferrule::events::kAckReceivedBit),
                .receipt_event_wanted = bus && bus->wants(ferrule::events::kReceiptBit),
                .direct_acks = direct_acks(),
            });
}

// [SECTION] interceptors and observers

void Client::add_stanza_interceptor(StanzaInterceptor interceptor) {
  const std::lock_guard lock(intake_lock_);
  auto next = stanza_interceptors_ ? std::make_shared<std::vector<StanzaInterceptor>>(*stanza_interceptors_)
                                   : std::make_shared<std::vector<StanzaInterceptor>>();
  next->push_back(std::move(interceptor));
  stanza_interceptors_ = std::move(next);
}

bool Client::run_interceptors(const Node& node) const {
  std::shared_ptr<const std::vector<StanzaInterceptor>> interceptors;
  {
    const std::lock_guard lock(intake_lock_);
    interceptors = stanza_interceptors_;
  }
  if (!interceptors) return false;
  for (const auto& interceptor : *interceptors) {
    if (!interceptor(node)) continue;
    support::logger_for("Client/Recv")->debug("Stanza <{}> taken by an interceptor", node.tag.view());
    return true;
  }
  return false;
}

void Client::set_interceptor_ack_exempt_tags(std::vector<std::string> tags) {
  auto next = std::make_shared<const std::vector<std::string>>(std::move(tags));
  const std::lock_guard lock(intake_lock_);
  interceptor_ack_exempt_tags_ = std::move(next);
}

void Client::add_stanza_observer(StanzaObserver observer) {
  const std::lock_guard lock(intake_lock_);
  auto next = stanza_observers_ ? std::make_shared<std::vector<StanzaObserver>>(*stanza_observers_)
                                : std::make_shared<std::vector<StanzaObserver>>();
  next->push_back(std::move(observer));
  stanza_observers_ = std::move(next);
  stanza_observer_count_.store(stanza_observers_->size());
}

void Client::notify_stanza_observers(const NodePtr& node) const {
  std::shared_ptr<const std::vector<StanzaObserver>> observers;
  {
    const std::lock_guard lock(intake_lock_);
    observers = stanza_observers_;
  }
  if (!observers) return;
  for (const auto& observer : *observers) observer(node);
}

// [SECTION] message-processing permits

permits::MessagePermits& Client::message_permits() {
  std::call_once(message_permits_once_,
                 [this] { message_permits_ = std::make_unique<permits::MessagePermits>(runtime_); });
  return *message_permits_;
}

support::Task<permits::Permit> Client::acquire_message_permit() {
  const auto self = shared_from_this();
  co_return co_await message_permits().acquire();
}

}  // namespace ferrule::client
