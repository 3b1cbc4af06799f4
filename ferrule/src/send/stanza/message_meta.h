// message_meta.h - what a message's content decides about its stanza
// beyond `type` and `mediatype`: the edit kind, the <meta> child and the
// <biz> child of interactive business messages.
//
//   auto [edit, meta] = edit_and_meta(message);
//   auto biz = biz_node(message, now_seconds);
//   ORVO_TRY(children, merge_extra_children(chat, std::move(meta), std::move(biz), std::move(extra)));
#ifndef FERRULE_SRC_SEND_STANZA_MESSAGE_META_H
#define FERRULE_SRC_SEND_STANZA_MESSAGE_META_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::stanza {

/// The edit kind a message's content implies (a pin "2", an edit "1", a
/// revoke "7" or "8", a removed reaction "7", an own keep-in-chat undo
/// "7", ...); none when it implies nothing.
[[nodiscard]] std::optional<EditKind> edit_kind(const ferrule::ferroschema::Message& message);

/// The <meta> child: one content attribute (polltype, event_type, or
/// appdata with tag_reason) and view_once="true" for view-once content;
/// none when it would have no attribute.
[[nodiscard]] std::optional<Node> meta_node(const ferrule::ferroschema::Message& message);

/// edit_kind and meta_node together.
[[nodiscard]] std::pair<std::optional<EditKind>, std::optional<Node>> edit_and_meta(
    const ferrule::ferroschema::Message& message);

/// privacy_mode_ts of a <biz> child: `now_s` minus this, 0 when smaller.
inline constexpr std::int64_t kPrivacyModeEpoch = 77'980'457;

/// The <biz> child of an interactive business message sent at `now_s`
/// (Unix seconds); none for any other message, for a storefront or an
/// empty interactive message.
[[nodiscard]] std::optional<Node> biz_node(const ferrule::ferroschema::Message& message, std::int64_t now_s);

/// The native-flow name a first button's name maps to; none for a name
/// that gets the generic form.
[[nodiscard]] std::optional<std::string_view> native_flow_name(std::string_view button_name) noexcept;

}  // namespace ferrule::send::stanza

#endif  // FERRULE_SRC_SEND_STANZA_MESSAGE_META_H
