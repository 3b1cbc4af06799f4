#include "ferrule/src/pair_code/link_code_notification.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/pair_code/pair_code_clock.h"
#include "ferrule/src/pair_code/pair_code_log.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/pair_code/primary_hello.h"
#include "ferrule/src/pair_code/write_off.h"

namespace ferrule::pair_code {

namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::Task;
using LinkCodeBytes = std::vector<std::uint8_t>;

constexpr std::size_t kLinkCodeWrappedKeySize = 80;
constexpr std::size_t kLinkCodeIdentityKeySize = 32;

/// The byte content of the first child of `reg` tagged `tag`; none when the
/// child is missing or holds text, children or nothing.
std::optional<LinkCodeBytes> link_code_bytes(const Node& reg, std::string_view tag) {
  const auto* child = ferrule::ferrobase::binary::child_by_tag(reg, tag);
  if (child == nullptr || !child->content) return std::nullopt;
  const auto* bytes = std::get_if<ferrule::ferrobase::binary::Bytes>(&*child->content);
  if (bytes == nullptr) return std::nullopt;
  return LinkCodeBytes(bytes->begin(), bytes->end());
}

Task<LinkCodeOutcome> accept_primary_hello(std::shared_ptr<Client> client, const Node& reg) {
  auto wrapped = link_code_bytes(reg, "link_code_pairing_wrapped_primary_ephemeral_pub");
  if (!wrapped || wrapped->size() != kLinkCodeWrappedKeySize) {
    log()->warn("Missing or invalid primary wrapped ephemeral pub in notification");
    co_return LinkCodeOutcome::Ignored;
  }
  const auto identity = link_code_bytes(reg, "primary_identity_pub");
  if (!identity || identity->size() != kLinkCodeIdentityKeySize) {
    log()->warn("Missing or invalid primary identity pub in notification");
    co_return LinkCodeOutcome::Ignored;
  }
  auto pairing_ref = link_code_bytes(reg, "link_code_pairing_ref");
  if (!pairing_ref) {
    log()->warn("primary_hello missing link_code_pairing_ref");
    co_return LinkCodeOutcome::Ignored;
  }

  auto slot = client->pair_code_slot();
  if (!slot) {
    log()->warn("Received primary_hello but not in waiting state");
    co_return LinkCodeOutcome::Ignored;
  }
  PrimaryHelloInputs inputs;
  {
    const auto hold = co_await slot->lock();
    auto* waiting = std::get_if<Waiting>(&slot->state());
    if (waiting == nullptr) {
      log()->warn("Received primary_hello but not in waiting state");
      co_return LinkCodeOutcome::Ignored;
    }
    if (waiting->pairing_ref != *pairing_ref) {
      log()->warn("primary_hello ref does not match the outstanding request; ignoring");
      co_return LinkCodeOutcome::Ignored;
    }
    const auto now = monotonic_ns(*client);
    if (now > waiting->expires_at) {
      log()->warn("primary_hello arrived {}s after the code expired; ignoring", (now - waiting->expires_at) / 1'000'000'000);
      co_return LinkCodeOutcome::Ignored;
    }
    if (waiting->attempt >= kMaxPrimaryHelloAttempts) {
      log()->warn("Exceeded max primary_hello attempts for this code; abandoning");
      co_return LinkCodeOutcome::Ignored;
    }
    // Counted under the lock: two racing hellos get different numbers, and
    // each task works only on the attempt it was started for.
    ++waiting->attempt;
    inputs.pairing_ref = waiting->pairing_ref;
    inputs.phone = waiting->phone;
    inputs.code = waiting->code;
    inputs.companion_ephemeral = waiting->ephemeral;
    inputs.attempt = waiting->attempt;
    log()->info("Phone confirmed code entry, processing stage 2");
  }
  inputs.wrapped_primary_ephemeral = std::move(*wrapped);
  std::copy(identity->begin(), identity->end(), inputs.primary_identity.begin());

  const auto qr_slot = client->qr_rotation_slot();
  const auto& runtime = client->runtime();
  runtime->spawn(pair_success_timer(client, slot, qr_slot, inputs.pairing_ref, inputs.attempt), "pair code watch");
  runtime->spawn(process_primary_hello(client, slot, qr_slot, std::move(inputs)), "pair code stage 2");
  co_return LinkCodeOutcome::Stage2Started;
}

Task<LinkCodeOutcome> accept_refresh_code(std::shared_ptr<Client> client, const Node& reg) {
  const auto pairing_ref = link_code_bytes(reg, "link_code_pairing_ref");
  if (!pairing_ref) {
    log()->warn("refresh_code missing link_code_pairing_ref");
    co_return LinkCodeOutcome::Ignored;
  }
  const auto force = reg.attr_str("force_manual_refresh");
  const bool force_manual = force && force->view() == "true";
  bool matched = false;
  if (auto slot = client->pair_code_slot()) {
    const auto hold = co_await slot->lock();
    const auto* waiting = std::get_if<Waiting>(&slot->state());
    if (waiting != nullptr && waiting->pairing_ref == *pairing_ref) {
      slot->state() = Idle{};
      matched = true;
    }
  }
  if (!matched) {
    log()->warn("refresh_code ref does not match the outstanding request; ignoring");
    co_return LinkCodeOutcome::Ignored;
  }
  log()->info("Server requested pair-code refresh (force_manual={})", force_manual);
  if (const auto& bus = client->events()) {
    bus->dispatch(ferrule::events::PairCodeRefreshRequired{.force_manual = force_manual});
  }
  co_return LinkCodeOutcome::Refreshed;
}

}  // namespace

Task<LinkCodeOutcome> handle_link_code_companion_reg(std::shared_ptr<Client> client, const Node& notification) {
  const auto* reg = ferrule::ferrobase::binary::child_by_tag(notification, "link_code_companion_reg");
  if (reg == nullptr) co_return LinkCodeOutcome::Ignored;
  const auto stage = reg->attr_str("stage");
  if (stage && stage->view() == "primary_hello") co_return co_await accept_primary_hello(std::move(client), *reg);
  if (stage && stage->view() == "refresh_code") co_return co_await accept_refresh_code(std::move(client), *reg);
  log()->warn("Ignoring link_code_companion_reg notification with stage {}",
              stage ? std::string(stage->view()) : std::string("none"));
  co_return LinkCodeOutcome::Ignored;
}

Task<ferrule::handlers::router::HandlerOutcome> LinkCodeNotificationHandler::handle(
    std::shared_ptr<Client> client, ferrule::handlers::router::NodePtr node) {
  const auto type = node->attr_str("type");
  if (!type || type->view() != kLinkCodeNotificationType) co_return ferrule::handlers::router::HandlerOutcome{.recognised = false};
  auto handling = handle_link_code_companion_reg(std::move(client), *node);
  (void)co_await std::move(handling);
  co_return ferrule::handlers::router::HandlerOutcome{};
}

}  // namespace ferrule::pair_code
