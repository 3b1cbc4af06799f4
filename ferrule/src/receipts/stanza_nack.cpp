// stanza_nack.cpp - the nack of a rejected stanza and the task that sends it.
#include "ferrule/src/receipts/stanza_nack.h"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::receipts {

namespace {

using ferrule::ferrobase::binary::AttrValue;
using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::request::ClientError;

std::shared_ptr<spdlog::logger> sn_log() { return ferrule::ferrobase::support::logger_for("Client/Receipt"); }

/// The attribute `key` of `stanza` when present and not empty.
const AttrValue* sn_present(const Node& stanza, std::string_view key) {
  const auto* value = stanza.attrs.find(key);
  if (value == nullptr) return nullptr;
  if (value->is_string() && value->string()->view().empty()) return nullptr;
  return value;
}

std::string sn_missing(std::string_view name) { return fmt::format("stanza is missing required '{}' attribute", name); }

}  // namespace

std::expected<Node, std::string> build_stanza_nack(const Node& stanza, const std::optional<Jid>& own_pn,
                                                   MessageFailureReason reason,
                                                   std::optional<std::int32_t> failure_reason) {
  if (!own_pn) return std::unexpected(std::string("the local device identity is unavailable"));
  const auto tag = stanza.tag.view();
  if (reason.kind() != MessageFailureReason::Kind::UnrecognizedStanza && tag != "message" &&
      tag != "notification" && tag != "receipt") {
    return std::unexpected(std::string("the stanza class does not support this response"));
  }
  const auto* id = sn_present(stanza, "id");
  if (id == nullptr) return std::unexpected(sn_missing("id"));
  const auto* from = sn_present(stanza, "from");
  if (from == nullptr) return std::unexpected(sn_missing("from"));

  Node nack(CompactText::from_static("ack"));
  nack.attrs.reserve(7);
  nack.attrs.push_back(CompactText::from_static("class"), AttrValue(CompactText(tag)));
  nack.attrs.push_back(CompactText::from_static("id"), *id);
  nack.attrs.push_back(CompactText::from_static("from"), AttrValue(*own_pn));
  nack.attrs.push_back(CompactText::from_static("to"), *from);
  nack.attrs.push_back(CompactText::from_static("error"), AttrValue(CompactText(std::to_string(reason.code()))));
  if (const auto* participant = stanza.attrs.find("participant")) {
    nack.attrs.push_back(CompactText::from_static("participant"), *participant);
  }
  if (const auto* type = stanza.attrs.find("type")) nack.attrs.push_back(CompactText::from_static("type"), *type);
  if (reason.kind() == MessageFailureReason::Kind::InvalidProtobuf && failure_reason) {
    std::vector<Node> meta;
    meta.push_back(NodeBuilder("meta").attr_string("failure_reason", std::to_string(*failure_reason)).build());
    nack.content = std::move(meta);
  }
  return nack;
}

void send_nack(const std::shared_ptr<ferrule::client::Client>& client, const Node& stanza,
               MessageFailureReason reason, std::optional<std::int32_t> failure_reason) {
  if (!client) return;
  auto nack = build_stanza_nack(stanza, client->own_pn(), reason, failure_reason);
  if (!nack) {
    sn_log()->warn("Failed to build stanza nack: {}", nack.error());
    return;
  }
  client->runtime()->spawn(run_stanza_nack(client, std::move(*nack)), "stanza nack");
}

ferrule::ferrobase::support::Task<void> run_stanza_nack(std::shared_ptr<ferrule::client::Client> client, Node nack) {
  if (!client) co_return;
  auto sending = client->send_stanza(std::move(nack));
  const auto sent = co_await std::move(sending);
  if (!sent && sent.error().kind() != ClientError::Kind::NotConnected) {
    sn_log()->warn("Failed to send stanza nack: {}", sent.error().debug_string());
  }
}

}  // namespace ferrule::receipts
