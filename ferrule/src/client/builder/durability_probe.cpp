// durability_probe.cpp - the pending-inbound round trip of the builder.
#include "ferrule/src/client/builder/durability_probe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/libsignal/core/random.h"

namespace ferrule::client::builder {

namespace {

using ferrule::ferrobase::store_backend::Bytes;

std::atomic<std::uint64_t> g_probe_sequence{0};

std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

ClientBuildError unsupported(std::string text) {
  return ClientBuildError::durability_hook_unsupported(std::move(text));
}

}  // namespace

std::string durability_probe_id(unsigned __int128 random, std::uint64_t sequence) {
  return fmt::format("__wa_durability_probe_{}_{}__", decimal(random), sequence);
}

std::string next_durability_probe_id() {
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  std::array<std::uint8_t, sizeof(unsigned __int128)> bytes{};
  random.fill(bytes.data(), bytes.size());
  unsigned __int128 value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  return durability_probe_id(value, g_probe_sequence.fetch_add(1));
}

ferrule::ferrobase::support::Task<std::expected<void, ClientBuildError>> probe_inbound_durability(
    std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store) {
  const std::string id = next_durability_probe_id();
  const std::string_view payload_text = kDurabilityProbePayload;
  Bytes payload(payload_text.size());
  std::memcpy(payload.data(), payload_text.data(), payload_text.size());

  // Each call is made into a named task first: its string arguments are
  // then plain locals, not temporaries inside the co_await expression.
  auto storing = store->store_pending_inbound(kDurabilityProbeJid, kDurabilityProbeJid, id, payload);
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(unsupported(stored.error().message()));
  auto fetching = store->get_pending_inbound(kDurabilityProbeJid, kDurabilityProbeJid, id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(unsupported(fetched.error().message()));
  auto deleting = store->delete_pending_inbound(kDurabilityProbeJid, kDurabilityProbeJid, id);
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(unsupported(deleted.error().message()));
  if (!*fetched || **fetched != payload) {
    co_return std::unexpected(unsupported("pending-inbound buffer did not round-trip"));
  }
  co_return std::expected<void, ClientBuildError>{};
}

}  // namespace ferrule::client::builder
