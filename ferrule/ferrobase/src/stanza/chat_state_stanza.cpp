#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"

#include "ferrule/ferrobase/binary/src/attr_parser.h"

namespace ferrule::ferrobase::stanza {

std::string ChatStateError::message() const {
  switch (kind_) {
    case Kind::WrongTag:
      return "expected <chatstate>, got <" + tag_ + ">";
    case Kind::SelfEcho:
      return "self-echo chatstate (has 'to' but no 'from')";
    case Kind::InvalidJid:
      return "invalid JID: " + tag_;
    case Kind::MissingFrom:
      break;
  }
  return "missing required attribute 'from'";
}

std::expected<ChatStateStanza, ChatStateError> ChatStateStanza::parse(const binary::NodeRef& node) {
  if (node.tag.view() != "chatstate") return std::unexpected(ChatStateError::wrong_tag(std::string(node.tag.view())));

  // Attribute errors are not reported: a bad "participant" is just absent.
  binary::AttrParser attrs(node);
  std::optional<binary::Jid> from = attrs.optional_jid("from");
  if (!from) {
    if (attrs.optional_jid("to")) return std::unexpected(ChatStateError::self_echo());
    return std::unexpected(ChatStateError::missing_from());
  }

  ChatStateStanza out{std::move(*from), attrs.optional_jid("participant"), ChatStateKind::Idle};
  const auto* children = node.children();
  if (children != nullptr && !children->empty()) {
    const binary::NodeRef& first = children->front();
    if (first.tag.view() == "composing") {
      const auto media = first.attr_text("media");
      out.state = media && media->view() == "audio" ? ChatStateKind::RecordingAudio : ChatStateKind::Typing;
    }
  }
  return out;
}

}  // namespace ferrule::ferrobase::stanza
