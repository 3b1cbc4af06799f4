// message_meta.cpp - edit kind, <meta> and <biz> of an outgoing message.
#include "ferrule/src/send/stanza/message_meta.h"

#include <string>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/edit_attribute.h"

namespace ferrule::send::stanza {

namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferroschema::Message;
using Kind = ferrule::ferrobase::messages::EditAttribute::Kind;

EditKind converted(const ferrule::message::EditAttribute& attribute) {
  switch (attribute.kind) {
    case ferrule::message::EditAttribute::Kind::Empty: return EditKind(Kind::Empty);
    case ferrule::message::EditAttribute::Kind::MessageEdit: return EditKind(Kind::One);
    case ferrule::message::EditAttribute::Kind::PinInChat: return EditKind(Kind::Two);
    case ferrule::message::EditAttribute::Kind::AdminEdit: return EditKind(Kind::Three);
    case ferrule::message::EditAttribute::Kind::SenderRevoke: return EditKind(Kind::Seven);
    case ferrule::message::EditAttribute::Kind::AdminRevoke: return EditKind(Kind::Eight);
    case ferrule::message::EditAttribute::Kind::Other: break;
  }
  return EditKind::text(attribute.other);
}

/// A view-once wrapper anywhere along the device-sent and ephemeral chain.
bool view_once_wrapped(const Message& message) {
  const Message* current = &message;
  for (int depth = 0; depth < 8; ++depth) {
    if (current->has_view_once_message() || current->has_view_once_message_v2() ||
        current->has_view_once_message_v2_extension()) {
      return true;
    }
    if (current->has_device_sent_message() && current->device_sent_message().has_message()) {
      current = &current->device_sent_message().message();
    } else if (current->has_ephemeral_message() && current->ephemeral_message().has_message()) {
      current = &current->ephemeral_message().message();
    } else {
      return false;
    }
  }
  return false;
}

bool view_once_content(const Message& message) {
  const Message& inner = ferrule::ferrobase::messages::innermost(message);
  return (inner.has_image_message() && inner.image_message().view_once()) ||
         (inner.has_video_message() && inner.video_message().view_once()) ||
         (inner.has_audio_message() && inner.audio_message().view_once()) ||
         (inner.has_extended_text_message() && inner.extended_text_message().view_once());
}

}  // namespace

std::optional<EditKind> edit_kind(const Message& message) {
  const auto attribute = ferrule::message::edit_attribute(message);
  if (!attribute) return std::nullopt;
  return converted(*attribute);
}

std::optional<Node> meta_node(const Message& message) {
  NodeBuilder meta("meta");
  bool any = false;
  if (message.has_poll_creation_message() || message.has_poll_creation_message_v2() ||
      message.has_poll_creation_message_v3()) {
    meta = std::move(meta).attr("polltype", "creation");
    any = true;
  } else if (message.has_poll_update_message() && message.poll_update_message().has_vote()) {
    meta = std::move(meta).attr("polltype", "vote");
    any = true;
  } else if (message.has_event_message()) {
    meta = std::move(meta).attr("event_type", "creation");
    any = true;
  } else if (message.has_enc_event_response_message()) {
    meta = std::move(meta).attr("event_type", "response");
    any = true;
  } else if (message.has_secret_encrypted_message() &&
             message.secret_encrypted_message().secret_enc_type() == ferrule::ferroschema::EVENT_EDIT) {
    meta = std::move(meta).attr("event_type", "edit");
    any = true;
  } else if (message.has_protocol_message() && message.protocol_message().has_member_label()) {
    const auto& label = message.protocol_message().member_label();
    const bool update = label.has_label() && !label.label().empty();
    meta = std::move(meta).attr("appdata", "member_tag").attr("tag_reason", update ? "user_update" : "user_delete");
    any = true;
  }
  if (view_once_wrapped(message) || view_once_content(message)) {
    meta = std::move(meta).attr("view_once", "true");
    any = true;
  }
  if (!any) return std::nullopt;
  return std::move(meta).build();
}

std::pair<std::optional<EditKind>, std::optional<Node>> edit_and_meta(const Message& message) {
  return {edit_kind(message), meta_node(message)};
}

std::optional<std::string_view> native_flow_name(std::string_view button_name) noexcept {
  if (button_name == "review_and_pay") return "order_details";
  if (button_name == "review_order" || button_name == "order_status") return "order_status";
  if (button_name == "payment_info") return "payment_info";
  if (button_name == "payment_status") return "payment_status";
  if (button_name == "payment_method") return "payment_method";
  if (button_name == "payment_reminder") return "payment_reminder";
  return std::nullopt;
}

std::optional<Node> biz_node(const Message& message, std::int64_t now_s) {
  const ferrule::ferroschema::InteractiveMessage* interactive = nullptr;
  if (message.has_document_with_caption_message() && message.document_with_caption_message().has_message() &&
      message.document_with_caption_message().message().has_interactive_message()) {
    interactive = &message.document_with_caption_message().message().interactive_message();
  } else if (message.has_interactive_message()) {
    interactive = &message.interactive_message();
  }
  if (interactive == nullptr) return std::nullopt;
  using Payload = ferrule::ferroschema::InteractiveMessage;
  const auto payload = interactive->interactive_message_case();
  if (payload == Payload::INTERACTIVE_MESSAGE_NOT_SET || payload == Payload::kShopStorefrontMessage) {
    return std::nullopt;
  }

  std::optional<std::string_view> flow;
  bool generic = false;
  if (payload == Payload::kNativeFlowMessage && interactive->native_flow_message().buttons_size() > 0) {
    const auto& first = interactive->native_flow_message().buttons(0);
    if (!first.has_name()) return std::nullopt;
    flow = native_flow_name(first.name());
    generic = !flow;
  } else {
    const bool header = interactive->has_header() &&
                        ((interactive->header().has_title() && !interactive->header().title().empty()) ||
                         interactive->header().has_media_attachment() ||
                         interactive->header().media_case() != Payload::Header::MEDIA_NOT_SET);
    const bool body = interactive->has_body() && !interactive->body().text().empty();
    const bool footer = interactive->has_footer() && !interactive->footer().text().empty();
    if (!header && !body && !footer) return std::nullopt;
    generic = true;
  }

  const std::int64_t privacy_ts = now_s > kPrivacyModeEpoch ? now_s - kPrivacyModeEpoch : 0;
  NodeBuilder biz = NodeBuilder("biz")
                        .attr("actual_actors", "2")
                        .attr("host_storage", "2")
                        .attr_string("privacy_mode_ts", std::to_string(privacy_ts));
  if (!generic) return std::move(biz).attr("native_flow_name", *flow).build();
  std::vector<Node> children;
  children.push_back(NodeBuilder("interactive")
                         .attr("type", "native_flow")
                         .attr("v", "1")
                         .children({NodeBuilder("native_flow").attr("v", "9").attr("name", "mixed").build()})
                         .build());
  children.push_back(NodeBuilder("quality_control").attr("source_type", "third_party").build());
  return std::move(biz).children(std::move(children)).build();
}

}  // namespace ferrule::send::stanza
