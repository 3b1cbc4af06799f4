// client_process_node.cpp - what happens to one received stanza: offline
// counting, logging in redacted form, listeners, IQ answers, interceptors,
// routing to its handler and the transport acknowledgement.
#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/ack_builder.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/node_io/redacted_stanza.h"
#include "ferrule/src/client/node_io/stanza_rules.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::support::Clock;
using node_io::redacted_stanza;

namespace {

/// The error code of the negative acknowledgement of a stanza nobody
/// recognises.
constexpr std::string_view kUnknownStanzaError = "488";

/// How often the offline progress is traced.
constexpr std::uint64_t kProgressEvery = 50;

/// A duration as seconds with two decimals ("1.50s").
std::string seconds_text(std::chrono::nanoseconds elapsed) {
  return fmt::format("{:.2f}s", std::chrono::duration<double>(elapsed).count());
}

/// The first child of `node` tagged `tag`, or null.
const Node* child_tagged(const Node& node, std::string_view tag) {
  const auto* children = node.children();
  if (children == nullptr) return nullptr;
  const auto found = std::find_if(children->begin(), children->end(),
                                  [tag](const Node& child) { return child.tag.view() == tag; });
  return found == children->end() ? nullptr : &*found;
}

bool has_attr(const Node& node, std::string_view key) { return node.attrs.find(key) != nullptr; }

bool is_addressable(const Node& node) {
  const auto id = node.attr_str("id");
  const auto from = node.attr_str("from");
  return id && !id->view().empty() && from && !from->view().empty();
}

}  // namespace

void Client::set_offline_stanza_hook(OfflineStanzaHook hook) {
  auto next = std::make_shared<const OfflineStanzaHook>(std::move(hook));
  const std::lock_guard lock(intake_lock_);
  offline_stanza_hook_ = std::move(next);
}

namespace {

/// Starts or ends an offline-delivery count on an <ib> stanza that
/// announces a backlog or marks its end.
void track_offline_announcement(OfflineSync& sync, const Node& ib, const Clock& clock) {
  const auto log = support::logger_for("Client/OfflineSync");
  if (const auto* preview = child_tagged(ib, "offline_preview")) {
    const auto count_text = preview->attr_str("count");
    const auto count = node_io::parse_offline_count(
        count_text ? std::optional<std::string_view>(count_text->view()) : std::nullopt);
    if (count == 0) {
      sync.active.store(false);
      log->debug("Sync COMPLETED: 0 items.");
      return;
    }
    sync.expected_total.store(count);
    sync.processed.store(0);
    {
      const std::lock_guard lock(sync.mutex);
      sync.started_at = clock.now();
    }
    sync.active.store(true);
    log->debug("Sync STARTED: Expecting {} items.", count);
    return;
  }
  if (!sync.active.load() || child_tagged(ib, "offline") == nullptr) return;
  const auto started = sync.started();
  const auto elapsed = started ? clock.now() - *started : Clock::Duration::zero();
  log->debug("Sync COMPLETED: End marker received. Processed {} items in {}.", sync.processed.load(),
             seconds_text(elapsed));
  sync.active.store(false);
}

}  // namespace

support::Task<void> Client::process_node(Node owned) {
  const auto self = shared_from_this();
  const auto log = support::logger_for("ferrule::client::node_io");
  const auto recv_log = support::logger_for("Client/Recv");
  auto& sync = offline_sync();

  // Fast path of the most frequent stanza when nothing else wants it.
  if (owned.tag.view() == "ack" && raw_stanza_listeners() == 0 && stanza_observer_count_.load() == 0 &&
      incoming_waiters_.count() == 0 && !sync.active.load()) {
    if (recv_log->should_log(spdlog::level::debug)) recv_log->debug("{}", redacted_stanza(owned));
    static_cast<void>(deliver_ack(std::make_shared<const Node>(std::move(owned))));
    co_return;
  }

  const auto node = std::make_shared<const Node>(std::move(owned));
  const auto tag = node->tag.view();
  // Every received stanza is offered to the tasks waiting for one like it.
  dispatch_node_waiters(node);

  if (tag == "ib") track_offline_announcement(sync, *node, *clock_);
  if (sync.active.load() && has_attr(*node, "offline")) {
    const auto processed = sync.processed.fetch_add(1) + 1;
    const auto expected = sync.expected_total.load();
    const auto sync_log = support::logger_for("Client/OfflineSync");
    if (processed % kProgressEvery == 0 || processed == expected) {
      sync_log->trace("Sync Progress: {}/{}", processed, expected);
    }
    std::shared_ptr<const OfflineStanzaHook> hook;
    {
      const std::lock_guard lock(intake_lock_);
      hook = offline_stanza_hook_;
    }
    if (hook && *hook) (*hook)(self, expected > processed ? expected - processed : 0);
    if (processed >= expected) {
      const auto started = sync.started();
      const auto elapsed = started ? clock_->now() - *started : Clock::Duration::zero();
      sync_log->debug("Sync COMPLETED: Processed {} items in {}.", processed, seconds_text(elapsed));
      sync.active.store(false);
    }
  }

  // Stanzas reach the log only in redacted form: JIDs, tokens and payloads
  // never leave the process through it.
  if (recv_log->should_log(spdlog::level::debug)) {
    const auto* sync_child = tag == "iq" ? child_tagged(*node, "sync") : nullptr;
    const auto* collection = sync_child != nullptr ? child_tagged(*sync_child, "collection") : nullptr;
    if (collection != nullptr) {
      const auto name = collection->attr_str("name");
      recv_log->debug("Received app state sync response for '{}' (hiding content).",
                      name ? name->view() : std::string_view("<unknown>"));
    } else {
      recv_log->debug("{}", redacted_stanza(*node));
    }
  }

  if (raw_stanza_listeners() != 0 && events_) events_->dispatch(ferrule::events::RawStanza{node});

  if (tag == "xmlstreamend") {
    if (expected_disconnect()) {
      log->debug("Received <xmlstreamend/>, expected disconnect.");
    } else {
      log->info("Received <xmlstreamend/> (server stream end); reconnecting.");
    }
    cancel_connection_tasks();
    co_return;
  }

  if (stanza_observer_count_.load() != 0) notify_stanza_observers(node);

  // An answered IQ is neither routed nor acknowledged.
  if (tag == "iq" && deliver_iq_response(node)) co_return;

  const bool needs_ack = node_io::needs_transport_ack(*node);

  std::shared_ptr<const std::vector<StanzaInterceptor>> interceptors;
  std::shared_ptr<const std::vector<std::string>> exempt_tags;
  {
    const std::lock_guard lock(intake_lock_);
    interceptors = stanza_interceptors_;
    exempt_tags = interceptor_ack_exempt_tags_;
  }
  if (interceptors && !interceptors->empty() && !node_io::bypasses_interceptors(*node) &&
      run_interceptors(*node)) {
    if (needs_ack) {
      co_await send_ack_for(node);
      co_return;
    }
    const bool exempt = exempt_tags && std::find(exempt_tags->begin(), exempt_tags->end(), tag) != exempt_tags->end();
    if (!exempt && is_addressable(*node)) co_await send_ack_for(node);
    co_return;
  }

  bool ack_handled = false;
  if (tag == "ack") {
    static_cast<void>(deliver_ack(node));
  } else {
    // A status stanza from the status broadcast address is a message.
    const bool as_message = tag == "status" && node_io::is_status_broadcast_sender(*node);
    const auto routed = co_await stanza_router_->dispatch(self, node, as_message ? "message" : std::string_view{});
    ack_handled = routed.ack_taken;
    if (!routed.recognised) {
      log->warn("Received unknown top-level node: {}", redacted_stanza(*node));
      if (is_addressable(*node)) {
        auto nack = build_ack_node(*node, std::nullopt, /*sender_participant=*/false);
        if (nack) {
          nack->attrs.insert(ferrule::ferrobase::binary::CompactText::from_static("error"),
                             ferrule::ferrobase::binary::CompactText::from_static(kUnknownStanzaError));
          const auto sent = co_await send_stanza(std::move(*nack));
          if (!sent) log->debug("Failed to send nack for unknown node: {}", sent.error().message());
        }
        ack_handled = true;
      }
    }
  }

  if (!ack_handled && needs_ack) co_await send_ack_for(node);
}

}  // namespace ferrule::client
