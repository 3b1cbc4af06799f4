// played_receipt.cpp - the played receipt and its sender.
#include "ferrule/src/receipts/played_receipt.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/receipts/read_receipt.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::receipts {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::request::ClientError;

}  // namespace

std::string_view played_receipt_type(const Jid& chat, bool self) noexcept {
  return read_receipt_type(chat, self) == "read-self" ? "played-self" : "played";
}

Node build_played_receipt(const Jid& chat, const std::optional<Jid>& participant, std::span<const std::string> ids,
                          std::string_view time_text, bool self) {
  auto builder = NodeBuilder("receipt")
                     .attr_jid("to", chat)
                     .attr("type", played_receipt_type(chat, self))
                     .attr("id", ids.empty() ? std::string_view{} : std::string_view(ids.front()))
                     .attr("t", time_text);
  if (participant && (chat.server == JidServer::Group || chat.server == JidServer::Broadcast)) {
    builder = std::move(builder).attr_jid("participant", *participant);
  }
  if (ids.size() > 1) {
    std::vector<Node> items;
    items.reserve(ids.size() - 1);
    for (const auto& id : ids.subspan(1)) items.push_back(NodeBuilder("item").attr("id", id).build());
    builder = std::move(builder).children({NodeBuilder("list").children(std::move(items)).build()});
  }
  return std::move(builder).build();
}

ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_played_receipt(
    ferrule::client::Client& client, Jid chat, std::optional<Jid> participant, std::vector<std::string> ids) {
  if (ids.empty()) co_return std::expected<void, ClientError>{};
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(client.clock()->system_now().time_since_epoch()).count();
  const std::string time_text = receipt_time_text(millis);
  bool self = false;
  if (const auto& persistence = client.persistence()) self = persistence->device_snapshot()->read_receipts_disabled;
  ferrule::ferrobase::support::logger_for("Client/Receipt")
      ->debug("Sending played receipt for {} message(s) to {}", ids.size(), ferrule::handlers::redacted_jid(chat));
  const std::span<const std::string> all(ids);
  for (std::size_t at = 0; at < all.size(); at += kReadReceiptChunk) {
    const auto chunk = all.subspan(at, std::min(kReadReceiptChunk, all.size() - at));
    auto sending = client.send_stanza(build_played_receipt(chat, participant, chunk, time_text, self));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::expected<void, ClientError>{};
}

}  // namespace ferrule::receipts
