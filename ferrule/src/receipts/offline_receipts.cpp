// offline_receipts.cpp - grouping the held-back receipts of an offline
// drain and sending them as aggregate receipts.
#include "ferrule/src/receipts/offline_receipts.h"

#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/siphash.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/receipts/delivery_receipt.h"
#include "ferrule/src/receipts/read_receipt.h"

namespace ferrule::receipts {

namespace {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::binary::AttrValue;
using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::request::ClientError;

/// The group index of a receipt that gets no delivery receipt.
constexpr std::size_t kOrLeftOut = std::numeric_limits<std::size_t>::max();

std::shared_ptr<spdlog::logger> or_log() { return support::logger_for("Client/Receipt"); }

/// What makes two receipts one stanza: the same addressing.
struct OrGroupKey {
  Jid to;
  std::optional<Jid> participant;
  std::optional<std::string_view> type;  // static texts
  std::optional<Jid> recipient;

  friend bool operator==(const OrGroupKey&, const OrGroupKey&) = default;
};

OrGroupKey or_key_of(const MessageInfo& info, bool presence_available) {
  const auto kind = delivery_receipt_kind(info, presence_available);
  OrGroupKey key{delivery_receipt_to(info), std::nullopt, delivery_receipt_type(kind), std::nullopt};
  if (info.source.is_group || is_status_broadcast(info.source.chat)) key.participant = info.source.sender;
  if (kind == DeliveryReceiptKind::Sender && info.recipient) key.recipient = info.recipient->to_bare();
  return key;
}

support::SipKey or_hash_key() {
  static const support::SipKey key = [] {
    std::array<std::uint8_t, 16> bytes{};
    ferrule::ferrobase::libsignal::core::OsRandom().fill(bytes.data(), bytes.size());
    support::SipKey out;
    for (std::size_t i = 0; i < 8; ++i) {
      out.k0 |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
      out.k1 |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
    }
    return out;
  }();
  return key;
}

/// Keyed with a per-process random key: the senders choose the JIDs.
struct OrGroupKeyHash {
  support::SipKey key = or_hash_key();
  std::size_t operator()(const OrGroupKey& group) const noexcept {
    support::SipHasher<1, 3> hasher(key);
    const auto add_jid = [&](const std::optional<Jid>& jid) {
      if (jid) hasher.write(jid->to_string());
      hasher.write_byte(0);
    };
    add_jid(group.to);
    add_jid(group.participant);
    if (group.type) hasher.write(*group.type);
    hasher.write_byte(0);
    add_jid(group.recipient);
    return static_cast<std::size_t>(hasher.finish());
  }
};

/// Unix seconds of the client's clock as decimal text ("-" before the epoch).
std::string or_receipt_time(const ferrule::client::Client& client) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(client.clock()->system_now().time_since_epoch()).count();
  return std::to_string(millis / 1000);
}

}  // namespace

std::vector<ReceiptGroup> group_offline_receipts(std::span<const SharedInfo> receipts, bool presence_available) {
  std::vector<ReceiptGroup> groups;
  std::vector<std::size_t> counts;
  std::vector<std::size_t> member_group;
  member_group.reserve(receipts.size());
  std::unordered_map<OrGroupKey, std::size_t, OrGroupKeyHash> index;
  // One pass to find the groups and their sizes, one to fill the id lists
  // allocated at their exact size.
  for (const auto& info : receipts) {
    if (!info || !wants_delivery_receipt(*info)) {
      member_group.push_back(kOrLeftOut);
      continue;
    }
    auto [found, inserted] = index.try_emplace(or_key_of(*info, presence_available), groups.size());
    if (inserted) {
      groups.push_back({info, {}});
      counts.push_back(0);
    }
    ++counts[found->second];
    member_group.push_back(found->second);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g].ids.reserve(counts[g]);
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    if (member_group[i] < groups.size()) groups[member_group[i]].ids.push_back(receipts[i]->id);
  }
  return groups;
}

std::vector<Node> aggregate_receipt_stanzas(const ReceiptGroup& group, bool presence_available,
                                            std::string_view time_text) {
  std::vector<Node> stanzas;
  if (!group.first || group.ids.empty()) return stanzas;
  stanzas.reserve((group.ids.size() + kAggregateReceiptChunk - 1) / kAggregateReceiptChunk);
  const auto base = delivery_receipt_node(*group.first, presence_available);
  for (std::size_t start = 0; start < group.ids.size(); start += kAggregateReceiptChunk) {
    const auto end = std::min(group.ids.size(), start + kAggregateReceiptChunk);
    Node stanza = base;
    stanza.attrs.push_back(CompactText::from_static("id"), AttrValue(CompactText(group.ids[start])));
    stanza.attrs.push_back(CompactText::from_static("t"), AttrValue(CompactText(time_text)));
    if (end - start > 1) {
      std::vector<Node> items;
      items.reserve(end - start - 1);
      for (std::size_t i = start + 1; i < end; ++i) items.push_back(NodeBuilder("item").attr("id", group.ids[i]).build());
      std::vector<Node> list;
      list.push_back(NodeBuilder("list").children(std::move(items)).build());
      stanza.content = std::move(list);
    }
    stanzas.push_back(std::move(stanza));
  }
  return stanzas;
}

ferrule::ferrobase::support::Task<void> flush_offline_receipts(std::shared_ptr<ferrule::client::Client> client,
                                                               ferrule::flush_scope::FlushShare share,
                                                               std::vector<SharedInfo> receipts) {
  if (!client) co_return;
  const auto time_text = or_receipt_time(*client);
  const bool available = client->presence_available().load();
  const auto groups = group_offline_receipts(receipts, available);
  const auto log = or_log();
  log->debug("Flushing {} offline delivery receipts as {} aggregate stanza group(s)", receipts.size(),
             groups.size());
  for (const auto& group : groups) {
    for (auto& stanza : aggregate_receipt_stanzas(group, available, time_text)) {
      auto sending = client->send_stanza(std::move(stanza));
      const auto sent = co_await std::move(sending);
      if (!sent && sent.error().kind() != ClientError::Kind::NotConnected) {
        log->warn("Failed to send aggregate delivery receipt for chat {}: {}",
                  ferrule::handlers::redacted_jid(group.first->source.chat), sent.error().debug_string());
      }
    }
  }
  share.release();
}

bool start_offline_receipt_flush(const std::shared_ptr<ferrule::client::Client>& client,
                                 std::vector<SharedInfo> receipts) {
  if (receipts.empty()) return false;
  const auto log = or_log();
  if (!client || !client->is_running()) {
    log->debug("Dropping {} offline delivery receipts: the client is shutting down; the server redelivers them",
               receipts.size());
    return false;
  }
  auto share = client->flush_scope()->track();
  if (!share) {
    log->debug("Dropping {} offline delivery receipts: the send scope is closed; the server redelivers them",
               receipts.size());
    return false;
  }
  client->runtime()->spawn(flush_offline_receipts(client, std::move(*share), std::move(receipts)),
                           "offline receipts");
  return true;
}

}  // namespace ferrule::receipts
