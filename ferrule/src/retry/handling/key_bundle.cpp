#include "ferrule/src/retry/handling/key_bundle.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/src/prekeys/bundle_reader.h"
#include "ferrule/ferrobase/src/prekeys/device_identity_check.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/retry/handling/retry_signal.h"
#include "ferrule/src/send/locks/signal_address_locks.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::retry::handling {

namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::libsignal::core::SignalError;
using KeyBytes = std::array<std::uint8_t, 32>;
using BundleResult = std::expected<void, std::string>;

std::shared_ptr<spdlog::logger> bundle_log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

const Bytes* bundle_bytes_of(const Node* node) {
  if (node == nullptr || !node->content) return nullptr;
  return std::get_if<Bytes>(&*node->content);
}

/// The account identity key the client holds for `user`: the own account's
/// signature key for the own account, else the identity stored for the
/// user's primary device.
Task<std::optional<KeyBytes>> default_account_key(ClientPtr client, Jid user) {
  if (client->is_own_jid(user)) {
    const auto persistence = client->persistence();
    const auto device = persistence ? persistence->device_snapshot() : nullptr;
    if (device && device->account && device->account->account_signature_key().size() == 32) {
      KeyBytes key{};
      const auto& text = device->account->account_signature_key();
      std::copy(text.begin(), text.end(), key.begin());
      co_return key;
    }
    co_return std::nullopt;
  }
  const auto stores = retry_signal_stores(*client);
  if (!stores) co_return std::nullopt;
  auto reading = stores->get_identity(retry_address(user.to_bare()));
  auto stored = co_await std::move(reading);
  if (!stored) {
    bundle_log()->warn("Failed to read the stored account identity of {}: {}",
                       ferrule::handlers::redacted_jid(user.to_bare()), stored.error().message());
    co_return std::nullopt;
  }
  co_return *stored;
}

}  // namespace

Task<std::expected<void, std::string>> try_install_key_bundle(ClientPtr client, std::shared_ptr<RetryState> state,
                                                            RetryRequest request, Jid target,
                                                            std::shared_ptr<const Node> receipt, bool own_account) {
  using ferrule::ferrobase::binary::child_by_tag;
  const Node* keys = child_by_tag(*receipt, "keys");
  if (keys == nullptr) co_return std::unexpected(std::string("<keys> child missing from retry receipt"));
  const Node* one_time = child_by_tag(*keys, "key");
  if (!request.bot_primary && one_time == nullptr) {
    co_return std::unexpected(std::string("regular retry key bundle missing one-time prekey"));
  }
  const auto registration = registration_id_of(*receipt);
  if (!registration || *registration == 0) {
    co_return std::unexpected(std::string("Invalid registration ID in retry receipt"));
  }
  const auto stores = retry_signal_stores(*client);
  if (!stores) co_return std::unexpected(std::string("no Signal store to install the key bundle in"));
  const auto address = retry_address(target);
  auto loading = load_session_quietly(stores, address);
  const auto existing = co_await std::move(loading);
  if (existing) {
    if (!existing->has_current_state()) {
      co_return std::unexpected(SignalError::invalid_state("remote_registration_id", "No current session").message());
    }
    const auto stored = existing->remote_registration_id();
    if (stored && *stored != 0 && *stored != *registration) {
      const auto shown = redacted_address(address);
      if (own_account) {
        co_return std::unexpected("Registration ID changed for peer device " + shown + " (was " +
                                  std::to_string(*stored) + ", now " + std::to_string(*registration) +
                                  "). This may indicate the device was reinstalled.");
      }
      bundle_log()->info("Registration ID changed for {} (was {}, now {}). Session will be replaced.", shown, *stored,
                         *registration);
    }
  }
  const Bytes* identity = bundle_bytes_of(child_by_tag(*keys, "identity"));
  if (identity == nullptr) co_return std::unexpected(std::string("Missing identity key in retry receipt"));
  if (identity->size() != 32) co_return std::unexpected(SignalError::bad_key_length(identity->size()).message());
  KeyBytes identity_key{};
  std::copy(identity->begin(), identity->end(), identity_key.begin());
  const auto shown_target = ferrule::handlers::redacted_jid(target);
  if (target.device != 0) {
    const Bytes* signed_identity = bundle_bytes_of(child_by_tag(*keys, "device-identity"));
    if (signed_identity == nullptr) {
      bundle_log()->warn("retry key bundle for companion {}; omits <device-identity>; proceeding without ADV validation",
                         shown_target);
    } else {
      std::optional<KeyBytes> account_key;
      if (state->services().account_key) {
        auto looking = state->services().account_key(client, target.to_bare());
        account_key = co_await std::move(looking);
      } else {
        auto looking = default_account_key(client, target.to_bare());
        account_key = co_await std::move(looking);
      }
      const auto verdict = ferrule::ferrobase::prekeys::verify_device_identity(
          ferrule::ferrobase::binary::ByteView(signed_identity->data(), signed_identity->size()), identity_key,
          account_key, target);
      if (verdict == ferrule::ferrobase::prekeys::DeviceIdentityVerdict::Invalid) {
        co_return std::unexpected("device-identity ADV validation failed for companion " + shown_target);
      }
      if (verdict == ferrule::ferrobase::prekeys::DeviceIdentityVerdict::NoAccountKey) {
        bundle_log()->debug(
            "retry key bundle for companion {} omits account_signature_key and no stored account identity; "
            "proceeding without ADV validation",
            shown_target);
      }
    }
  }
  ferrule::ferrobase::libsignal::protocol::PreKeyBundle bundle;
  bundle.registration_id = *registration;
  bundle.identity_key = identity_key;
  if (one_time != nullptr) {
    const auto view = one_time->as_ref();
    auto entry = ferrule::ferrobase::prekeys::parse_key_entry(view);
    if (!entry) co_return std::unexpected(entry.error().message());
    if (!*entry) co_return std::unexpected(std::string("invalid one-time prekey id in retry receipt"));
    bundle.pre_key_id = (*entry)->id;
    bundle.pre_key_public = (*entry)->public_key;
  }
  const Node* signed_key = child_by_tag(*keys, "skey");
  if (signed_key == nullptr) co_return std::unexpected(std::string("Missing signed prekey in retry receipt"));
  const Bytes* signature = bundle_bytes_of(child_by_tag(*signed_key, "signature"));
  if (signature != nullptr && signature->size() != 64) co_return std::unexpected(std::string("Invalid signature length"));
  const auto signed_view = signed_key->as_ref();
  auto signed_entry = ferrule::ferrobase::prekeys::parse_signed_prekey_entry(signed_view);
  if (!signed_entry) co_return std::unexpected(signed_entry.error().message());
  bundle.signed_pre_key_id = signed_entry->id;
  bundle.signed_pre_key_public = signed_entry->public_key;
  bundle.signed_pre_key_signature = signed_entry->signature;
  {
    auto locking = ferrule::send::locks::lock_address(*client, target);
    auto held = co_await std::move(locking);
    auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
    auto building = ferrule::ferrobase::libsignal::protocol::process_prekey_bundle(address, *stores, *stores,
                                                                                   std::move(bundle), random);
    auto built = co_await std::move(building);
    if (!built) co_return std::unexpected(built.error().message());
  }
  auto flushing = client->persist_signal_state_logged("retry key bundle install");
  co_await std::move(flushing);
  bundle_log()->info("Processed key bundle from retry receipt for {}", redacted_address(address));
  co_return BundleResult{};
}

Task<bool> install_key_bundle(ClientPtr client, std::shared_ptr<RetryState> state, RetryRequest request, Jid target,
                              std::shared_ptr<const Node> receipt, bool own_account) {
  const bool has_keys = ferrule::ferrobase::binary::child_by_tag(*receipt, "keys") != nullptr;
  auto installing = try_install_key_bundle(client, std::move(state), std::move(request), target, receipt, own_account);
  const auto installed = co_await std::move(installing);
  if (installed) co_return true;
  if (has_keys) {
    bundle_log()->warn("Key bundle present but rejected for {}: {}", ferrule::handlers::redacted_jid(target),
                       installed.error());
    co_return false;
  }
  bundle_log()->debug("No key bundle in retry receipt for {}: {}", ferrule::handlers::redacted_jid(target),
                      installed.error());
  co_return true;
}

}  // namespace ferrule::retry::handling
