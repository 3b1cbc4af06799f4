#include "ferrule/src/receipts/read_receipt.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::receipts {

namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::request::ClientError;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// The phone-number JID of a LID-addressed status author, from the
/// client's LID/phone-number cache; none when it does not know one.
Task<std::optional<Jid>> status_author_pn(const ferrule::client::Client& client, const Jid& sender) {
  const auto caches = client.caches();
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  auto pending_1 = ferrule::cache::lid_pn_cache::phone_for_lid(*caches->lid_pn, sender.user.view());
  auto phone = co_await std::move(pending_1);
  if (!phone) co_return std::nullopt;
  Jid pn = sender;
  pn.user = CompactText(*phone);
  pn.server = JidServer::Pn;
  co_return pn;
}

std::int64_t unix_millis(const ferrule::client::Client& client) {
  const auto since_epoch = client.clock()->system_now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace

bool is_status_broadcast(const Jid& jid) noexcept {
  return jid.server == JidServer::Broadcast && jid.user.view() == "status";
}

std::string_view read_receipt_type(const Jid& chat, bool read_receipts_disabled) noexcept {
  switch (chat.server) {
    case JidServer::Group:
    case JidServer::Broadcast: return "read";
    case JidServer::Newsletter: return "read-self";
    default: return read_receipts_disabled ? "read-self" : "read";
  }
}

std::string receipt_time_text(std::int64_t unix_millis) {
  const std::int64_t seconds = unix_millis / 1000;
  return std::to_string(seconds < 1 ? 0 : seconds);
}

Node build_read_receipt(const Jid& chat, const std::optional<Jid>& sender, std::span<const std::string> ids,
                        std::string_view type, std::string_view time_text,
                        const std::optional<Jid>& peer_participant_pn) {
  auto builder = NodeBuilder("receipt")
                     .attr_jid("to", chat)
                     .attr("type", type)
                     .attr("id", ids.empty() ? std::string_view{} : std::string_view(ids.front()))
                     .attr("t", time_text);
  if (sender) builder = std::move(builder).attr_jid("participant", *sender);
  if (is_status_broadcast(chat)) {
    builder = std::move(builder).attr("class", "status");
    if (peer_participant_pn) builder = std::move(builder).attr_jid("peer_participant_pn", *peer_participant_pn);
  }
  if (ids.size() > 1) {
    std::vector<Node> items;
    items.reserve(ids.size() - 1);
    for (const auto& id : ids.subspan(1)) items.push_back(NodeBuilder("item").attr("id", id).build());
    builder = std::move(builder).children({NodeBuilder("list").children(std::move(items)).build()});
  }
  return std::move(builder).build();
}

Task<std::expected<void, ClientError>> send_read_receipt(ferrule::client::Client& client, Jid chat,
                                                         std::optional<Jid> sender, std::vector<std::string> ids) {
  if (ids.empty()) co_return std::expected<void, ClientError>{};

  const std::string time_text = receipt_time_text(unix_millis(client));
  std::optional<Jid> peer_pn;
  if (is_status_broadcast(chat) && sender && sender->server == JidServer::Lid) {
    auto pending_2 = status_author_pn(client, *sender);
    peer_pn = co_await std::move(pending_2);
  }

  ferrule::ferrobase::support::logger_for("Client/Receipt")
      ->debug("Sending read receipt for {} message(s) to {}", ids.size(), ferrule::handlers::redacted_jid(chat));

  bool disabled = false;
  if (const auto& persistence = client.persistence()) disabled = persistence->device_snapshot()->read_receipts_disabled;
  const std::string_view type = read_receipt_type(chat, disabled);

  const std::span<const std::string> all(ids);
  for (std::size_t at = 0; at < all.size(); at += kReadReceiptChunk) {
    const auto chunk = all.subspan(at, std::min(kReadReceiptChunk, all.size() - at));
    auto stanza = build_read_receipt(chat, sender, chunk, type, time_text, peer_pn);
    auto pending_3 = client.send_stanza(std::move(stanza));
    auto sent = co_await std::move(pending_3);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::expected<void, ClientError>{};
}

}  // namespace ferrule::receipts
