// payload_children.h - the checks and the merge of the extra children a
// caller adds to a <message> stanza.
//
//   if (auto refused = find_payload_child(request.extra_nodes)) return fail(*refused);
//   ORVO_TRY(children, merge_extra_children(chat, meta, biz, std::move(extra)));
//
// The send pipeline writes "enc", "plaintext", "participants" and
// "device-identity" itself; a caller may never add them. A "biz" child (and
// a "bot" child outside groups) is derived from the message when the
// message is an interactive business message; a caller's own copy would
// then conflict with it.
#ifndef FERRULE_SRC_SEND_STANZA_PAYLOAD_CHILDREN_H
#define FERRULE_SRC_SEND_STANZA_PAYLOAD_CHILDREN_H

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/request/send_error.h"

namespace ferrule::send::stanza {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;

/// The first child whose tag is reserved by the send pipeline, as the
/// InvalidRequest "extra stanza child <{tag}> is reserved by the send
/// pipeline"; none when every child may be sent. Tags compare as exact
/// bytes.
[[nodiscard]] std::optional<ferrule::request::SendError> find_payload_child(std::span<const Node> children);

/// The final extra children of a send: `meta` (if any), then `bot`
/// (biz_bot="1") when `biz` is present and `chat` is not a group, then
/// `biz` (if any), then `extra` in its order. With `biz`, an extra child
/// tagged "biz" (or "bot" outside groups) is refused as InvalidRequest
/// "extra stanza child <{tag}> conflicts with the one this send derives
/// from the message". Without meta and biz, `extra` comes back unchanged.
[[nodiscard]] std::expected<std::vector<Node>, ferrule::request::SendError> merge_extra_children(
    const Jid& chat, std::optional<Node> meta, std::optional<Node> biz, std::vector<Node> extra);

}  // namespace ferrule::send::stanza

#endif  // FERRULE_SRC_SEND_STANZA_PAYLOAD_CHILDREN_H
