// client_presence.cpp - presence stanzas and the unified session.
#include "ferrule/src/client/presence.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::features::PresenceError;

namespace {

std::int64_t presence_saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

/// The wall time of `clock` in milliseconds since the Unix epoch.
std::int64_t presence_wall_ms(const support::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

}  // namespace

// [SECTION] unified session state

std::string UnifiedSession::id_for(std::int64_t server_ms) noexcept {
  return std::to_string(presence_saturating_add(server_ms, kShiftMs) % kPeriodMs);
}

void UnifiedSession::learn_offset(const Node& node, const support::Clock& clock) {
  learn_offset(node, presence_wall_ms(clock));
}

std::optional<std::int64_t> UnifiedSession::server_seconds(const Node& node) {
  const auto text = node.attr_str("t");
  if (!text) return std::nullopt;
  auto view = text->view();
  // from_chars takes a "-" but not a "+": the sign is read here.
  bool negative = false;
  if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
    negative = view.front() == '-';
    view.remove_prefix(1);
  }
  if (view.empty() || view.front() < '0' || view.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), magnitude);
  if (error != std::errc{} || end != view.data() + view.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Any value that fits in 64 bits parses; only a positive one is a time.
  if (negative || magnitude > kMax || magnitude == 0) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t UnifiedSession::offset_for(std::int64_t server_seconds, std::int64_t local_ms) noexcept {
  // Seconds of the server minus whole local seconds, scaled back to milliseconds.
  const std::int64_t difference = presence_saturating_add(server_seconds, -(local_ms / 1000));
  std::int64_t offset = 0;
  if (__builtin_mul_overflow(difference, std::int64_t{1000}, &offset)) {
    offset = difference > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return offset;
}

void UnifiedSession::learn_offset(const Node& node, std::int64_t now_ms) {
  const auto seconds = server_seconds(node);
  if (!seconds) return;
  const auto offset = offset_for(*seconds, now_ms);
  offset_ms_.store(offset);
  support::logger_for("UnifiedSession")->debug("Server time offset: {}ms", offset);
}

void UnifiedSession::learn_offset_with_rtt(const Node& node, std::int64_t sent_at_ms, std::int64_t rtt_ms) {
  const auto seconds = server_seconds(node);
  if (!seconds) return;
  const auto offset = offset_for(*seconds, presence_saturating_add(sent_at_ms, rtt_ms / 2));
  offset_ms_.store(offset);
  support::logger_for("UnifiedSession")->debug("Server time offset: {}ms (RTT: {}ms)", offset, rtt_ms);
}

support::Task<bool> UnifiedSession::claim_id(std::string id) {
  const auto hold = co_await lock_.lock();
  if (last_id_ == id) co_return false;
  // A new id starts its own count of announcements.
  sequence_.store(0);
  last_id_ = std::move(id);
  co_return true;
}

support::Task<void> UnifiedSession::forget_id() {
  const auto hold = co_await lock_.lock();
  last_id_.reset();
}

support::Task<std::optional<std::string>> UnifiedSession::last_id() {
  const auto hold = co_await lock_.lock();
  co_return last_id_;
}

// [SECTION] sending

Node presence_node(PresenceStatus status, std::string_view push_name) {
  return NodeBuilder("presence")
      .attr("type", status == PresenceStatus::Available ? "available" : "unavailable")
      .attr("name", push_name)
      .build();
}

support::Task<void> send_unified_session(std::shared_ptr<Client> client) {
  const auto messaging_log = support::logger_for("Client/UnifiedSession");
  if (!client->is_connected()) {
    messaging_log->debug("Skipping: not connected");
    co_return;
  }
  const auto session = client->unified_session();
  auto id = UnifiedSession::id_for(presence_saturating_add(session->server_time_offset_ms(), presence_wall_ms(*client->clock())));
  const bool claimed = co_await session->claim_id(id);
  const auto session_log = support::logger_for("UnifiedSession");
  if (!claimed) {
    session_log->debug("Skipping duplicate id={}", id);
    co_return;
  }
  const auto seq = session->next_sequence();
  session_log->debug("Sending id={}, seq={}", id, seq);
  Node stanza = NodeBuilder("ib").children({NodeBuilder("unified_session").attr("id", id).build()}).build();
  const auto sent = co_await client->send_stanza(std::move(stanza));
  if (!sent) {
    messaging_log->debug("Send failed: {}", sent.error().message());
    co_await session->forget_id();
  }
}

support::Task<std::expected<void, PresenceError>> send_presence(std::shared_ptr<Client> client,
                                                               PresenceStatus status) {
  const auto log = support::logger_for("ferrule::features::presence");
  log->debug("send_presence called");
  std::string push_name;
  if (const auto& persistence = client->persistence()) {
    if (const auto device = persistence->device_snapshot()) push_name = device->push_name;
  }
  if (push_name.empty()) {
    log->warn("Cannot send presence: push_name is empty!");
    co_return std::unexpected(PresenceError::push_name_empty());
  }
  if (status == PresenceStatus::Available) {
    co_await send_unified_session(client);
    bool expected = false;
    client->presence_available().compare_exchange_strong(expected, true);
  } else {
    bool expected = true;
    client->presence_available().compare_exchange_strong(expected, false);
  }
  const std::string_view type = status == PresenceStatus::Available ? "available" : "unavailable";
  log->debug("Sending presence stanza: type={}", type);
  auto sent = co_await client->send_stanza(presence_node(status, push_name));
  if (!sent) co_return std::unexpected(PresenceError::client(std::move(sent).error()));
  co_return std::expected<void, PresenceError>{};
}

}  // namespace ferrule::client
