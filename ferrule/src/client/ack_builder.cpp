// ack_builder.cpp - the rules of the transport <ack>.
#include "ferrule/src/client/ack_builder.h"

#include <fmt/format.h>

#include "ferrule/ferrobase/binary/src/encoder.h"

namespace ferrule::client {

using ferrule::ferrobase::binary::AttrValue;
using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::SharedBytes;

namespace {

/// The output buffer's first capacity: an ack is small.
constexpr std::size_t kAckCapacity = 64;

const AttrValue* present(const Node& stanza, std::string_view key) {
  const auto* value = stanza.attrs.find(key);
  if (value == nullptr) return nullptr;
  if (value->is_string() && value->string()->view().empty()) return nullptr;
  return value;
}

/// Whether two values name the same JID (texts that parse as JIDs are
/// compared as JIDs, anything else as text).
bool same_jid(const AttrValue& a, const AttrValue& b) {
  const auto as_jid = [](const AttrValue& v) -> std::optional<Jid> {
    if (v.jid() != nullptr) return *v.jid();
    auto parsed = Jid::parse(v.string()->view());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  };
  const auto ja = as_jid(a);
  const auto jb = as_jid(b);
  if (ja && jb) return *ja == *jb;
  return a.to_string() == b.to_string();
}

}  // namespace

std::string AckBuildError::message() const {
  switch (kind_) {
    case Kind::MissingAttribute:
      return fmt::format("stanza has no '{}' attribute", detail_);
    case Kind::MissingOwnJid:
      return "own phone-number JID is not known yet";
    case Kind::Encode:
      break;
  }
  return fmt::format("encoding failed: {}", detail_);
}

std::expected<Node, AckBuildError> build_ack_node(const Node& stanza, const std::optional<Jid>& own_pn,
                                                  bool sender_participant) {
  const auto* id = present(stanza, "id");
  if (id == nullptr) return std::unexpected(AckBuildError::missing_attribute("id"));
  const auto* from = present(stanza, "from");
  if (from == nullptr) return std::unexpected(AckBuildError::missing_attribute("from"));
  const auto tag = stanza.tag.view();
  const bool carries_own = tag == "message" || tag == "status";
  if (carries_own && !own_pn) return std::unexpected(AckBuildError::missing_own_jid());

  Node ack(CompactText::from_static("ack"));
  ack.attrs.reserve(7);
  ack.attrs.push_back(CompactText::from_static("class"), AttrValue(CompactText(tag)));
  ack.attrs.push_back(CompactText::from_static("id"), *id);
  ack.attrs.push_back(CompactText::from_static("to"), *from);
  if (carries_own) ack.attrs.push_back(CompactText::from_static("from"), AttrValue(*own_pn));
  if (const auto* participant = stanza.attrs.find("participant")) {
    const bool drop = sender_participant && tag == "receipt" && same_jid(*participant, *from);
    if (!drop) ack.attrs.push_back(CompactText::from_static("participant"), *participant);
  }
  if (const auto* recipient = stanza.attrs.find("recipient")) {
    ack.attrs.push_back(CompactText::from_static("recipient"), *recipient);
  }
  if (const auto* type = stanza.attrs.find("type")) {
    const bool encrypt_notification = tag == "notification" && type->to_string() == "encrypt";
    if (!encrypt_notification) ack.attrs.push_back(CompactText::from_static("type"), *type);
  }
  return ack;
}

std::expected<SharedBytes, AckBuildError> build_ack(const Node& stanza, const std::optional<Jid>& own_pn,
                                                    bool sender_participant) {
  auto node = build_ack_node(stanza, own_pn, sender_participant);
  if (!node) return std::unexpected(std::move(node).error());
  auto encoded = ferrule::ferrobase::binary::encoder::marshal(*node, kAckCapacity);
  if (!encoded) return std::unexpected(AckBuildError::encode(encoded.error().message()));
  return SharedBytes(std::move(*encoded));
}

}  // namespace ferrule::client
