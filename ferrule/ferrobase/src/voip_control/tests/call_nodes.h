// call_nodes.h - small builders of call stanzas for the tests.
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_TESTS_CALL_NODES_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_TESTS_CALL_NODES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::voip_control::testing {

using binary::Bytes;
using binary::Jid;
using binary::JidServer;
using binary::Node;
using binary::NodeBuilder;

inline Jid make_jid(std::string_view user, JidServer server = JidServer::Pn, std::uint16_t device = 0) {
  Jid jid;
  jid.user = binary::CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

inline Node enc(Bytes ciphertext, std::string_view type = "msg") {
  return NodeBuilder("enc").attr_string("type", std::string(type)).bytes(std::move(ciphertext)).build();
}

inline Node to(const Jid& jid, Node enc_node) {
  return NodeBuilder("to").attr_jid("jid", jid).children({std::move(enc_node)}).build();
}

inline Node element(std::string_view tag, std::vector<Node> children) {
  return NodeBuilder(tag).children(std::move(children)).build();
}

inline Node capability(std::string_view ver, Bytes bytes) {
  return NodeBuilder("capability").attr_string("ver", std::string(ver)).bytes(std::move(bytes)).build();
}

/// <call from=... [participant=...]><action call-id=... call-creator=...>children</action></call>
inline Node call_stanza(const Jid& from, std::string_view action, std::vector<Node> children,
                        const Jid* participant = nullptr, std::string_view call_id = "CALL1") {
  Node action_node = NodeBuilder(action)
                         .attr_string("call-id", std::string(call_id))
                         .attr_jid("call-creator", from)
                         .children(std::move(children))
                         .build();
  auto builder = NodeBuilder("call").attr_jid("from", from);
  if (participant != nullptr) builder = std::move(builder).attr_jid("participant", *participant);
  return std::move(builder).children({std::move(action_node)}).build();
}

/// The action element of a stanza built by call_stanza.
inline const Node& action_of(const Node& stanza) { return stanza.children()->front(); }

}  // namespace ferrule::ferrobase::voip_control::testing

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_TESTS_CALL_NODES_H
