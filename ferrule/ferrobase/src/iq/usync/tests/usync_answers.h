// usync_answers.h - small builders of usync answers for the tests.
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_TESTS_USYNC_ANSWERS_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_TESTS_USYNC_ANSWERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

namespace ferrule::ferrobase::iq::usync::testing {

using binary::CompactText;
using binary::JidServer;
using binary::NodeBuilder;

inline Jid pn(std::string_view user) { return Jid{.user = CompactText(user), .server = JidServer::Pn}; }
inline Jid lid(std::string_view user) { return Jid{.user = CompactText(user), .server = JidServer::Lid}; }

/// <iq type="result"><usync><result>...</result><list>...</list></usync></iq>;
/// no <result> when `summaries` is none.
inline Node answer(std::optional<std::vector<Node>> summaries, std::vector<Node> users) {
  std::vector<Node> usync;
  if (summaries) usync.push_back(NodeBuilder("result").children(std::move(*summaries)).build());
  usync.push_back(NodeBuilder("list").children(std::move(users)).build());
  return NodeBuilder("iq")
      .attr("type", "result")
      .children({NodeBuilder("usync").attr("sid", "s1").children(std::move(usync)).build()})
      .build();
}

/// <user jid>children</user>.
inline Node user(const Jid& jid, std::vector<Node> children) {
  return NodeBuilder("user").attr_jid("jid", jid).children(std::move(children)).build();
}

/// <error code text backoff/> with the given attributes only.
inline Node error(std::optional<std::string> code, std::optional<std::string> text = std::nullopt,
                  std::optional<std::string> backoff = std::nullopt) {
  auto builder = NodeBuilder("error");
  if (code) builder = std::move(builder).attr("code", *code);
  if (text) builder = std::move(builder).attr("text", *text);
  if (backoff) builder = std::move(builder).attr("backoff", *backoff);
  return std::move(builder).build();
}

/// <tag><error .../></tag>.
inline Node with_error(std::string_view tag, Node error_node) {
  return NodeBuilder(tag).children({std::move(error_node)}).build();
}

/// <devices><device-list hash><device id/>...</device-list>
/// [<key-index-list ts="1">bytes</key-index-list>]</devices>.
inline Node devices(const std::vector<std::uint16_t>& ids, std::optional<std::string> hash,
                    std::optional<binary::Bytes> key_bytes) {
  std::vector<Node> entries;
  for (const auto id : ids) entries.push_back(NodeBuilder("device").attr("id", std::to_string(id)).build());
  auto list = NodeBuilder("device-list");
  if (hash) list = std::move(list).attr("hash", *hash);
  std::vector<Node> children{std::move(list).children(std::move(entries)).build()};
  if (key_bytes) children.push_back(NodeBuilder("key-index-list").attr("ts", "1").bytes(*key_bytes).build());
  return NodeBuilder("devices").children(std::move(children)).build();
}

}  // namespace ferrule::ferrobase::iq::usync::testing

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_TESTS_USYNC_ANSWERS_H
