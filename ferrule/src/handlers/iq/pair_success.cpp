// pair_success.cpp - checking, saving and confirming a pairing.
#include "ferrule/src/handlers/iq/pair_success.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/src/pair_code/device_identity_verification.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/pair/pair_stanzas.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::handlers::iq {

namespace {

namespace binary = ferrule::ferrobase::binary;
namespace device = ferrule::ferrobase::store::device;
using binary::Jid;
using binary::JidServer;
using ferrule::client::Client;
using ferrule::ferrobase::support::AsyncHold;
using ferrule::ferrobase::support::Task;

/// The answer to a pair-success this device cannot take.
constexpr std::uint16_t kInternalErrorStatus = 500;
constexpr std::string_view kInternalErrorCode = "internal-error";

const auto& pair_success_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::pair");
  return logger;
}

/// What pair-success says about the account, as read from the stanza.
struct PairingFacts {
  std::string id;
  Jid jid;
  std::optional<Jid> lid;
  std::string business_name;
  std::string platform;
};

std::string attr_text(const Node* node, std::string_view key) {
  if (node == nullptr) return {};
  const auto* value = node->attrs.find(key);
  return value != nullptr ? value->to_string() : std::string();
}

std::optional<Jid> jid_attr(const Node* node, std::string_view key) {
  if (node == nullptr) return std::nullopt;
  const auto* value = node->attrs.find(key);
  if (value == nullptr) return std::nullopt;
  auto parsed = Jid::parse(value->to_string());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

const binary::Bytes* bytes_of(const Node* node) {
  if (node == nullptr || !node->content) return nullptr;
  return std::get_if<binary::Bytes>(&*node->content);
}

void publish(const Client& client, ferrule::events::ClientEvent event) {
  if (const auto& bus = client.events()) bus->dispatch(std::move(event));
}

ferrule::events::PairError pair_error(const PairingFacts& facts, std::string error) {
  return ferrule::events::PairError{.jid = facts.jid,
                                    .lid = facts.lid.value_or(Jid{}),
                                    .business_name = facts.business_name,
                                    .platform = facts.platform,
                                    .error = std::move(error)};
}

Task<void> send_error_answer(std::shared_ptr<Client> client, std::string id, std::uint16_t status,
                             std::string_view code) {
  auto sending = client->send_stanza(ferrule::pair::error_response_node(id, status, code));
  const auto sent = co_await std::move(sending);
  if (!sent) pair_success_log()->error("Failed to send pair error node: {}", sent.error().message());
}

/// Field 1 of client-props: the account's one-to-one chats use the LID.
bool lid_migrated_flag(const Node& pair_success) {
  const auto* bytes = bytes_of(binary::child_by_tag(pair_success, "client-props"));
  if (bytes == nullptr) return false;
  ferrule::ferroschema::ClientProps props;
  if (!ferrule::ferroschema::decode_client_props(*bytes, props)) return false;
  return props.has_flag_1() && props.flag_1();
}

/// Runs the unified-session announcement of the new connection's account.
Task<void> announce_unified_session(std::shared_ptr<Client> client) {
  const auto services = client->lifecycle_services();
  if (!services) co_return;
  auto announcing = services->send_unified_session(client);
  co_await std::move(announcing);
}

/// Records the own LID and phone number in the store's mapping table.
Task<void> store_own_mapping(std::shared_ptr<Client> client, Jid lid, Jid jid) {
  const auto& store = client->store();
  if (!store || lid.user.empty() || jid.user.empty()) co_return;
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         client->clock() ? client->clock()->system_now().time_since_epoch()
                                         : std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ferrule::ferrobase::store_backend::LidPnMappingEntry entry{.lid = lid.user.str(),
                                                            .phone_number = jid.user.str(),
                                                            .created_at = now_s,
                                                            .learning_source = "pairing",
                                                            .updated_at = now_s};
  auto putting = store->put_lid_mapping(std::move(entry));
  const auto stored = co_await std::move(putting);
  const auto lid_id = redacted_id(lid.user);
  const auto pn_id = redacted_id(jid.user);
  if (!stored) {
    pair_success_log()->warn("Failed to persist own LID-PN mapping {} <-> {}: {}", lid_id, pn_id, stored.error().message());
  } else {
    pair_success_log()->info("Added own LID-PN mapping to cache: {} <-> {}", lid_id, pn_id);
  }
}

}  // namespace

std::optional<Jid> usable_device_jid(const Node& pair_success) {
  auto jid = jid_attr(binary::child_by_tag(pair_success, "device"), "jid");
  if (!jid || jid->user.empty() || jid->server != JidServer::Pn || jid->device == 0) return std::nullopt;
  return jid;
}

std::uint64_t next_paired_marker(std::uint64_t marker, std::uint64_t generation) noexcept {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() >> 1;
  const auto base = std::max(marker >> 1, generation);
  const auto next = base >= kLargest ? kLargest : base + 1;
  return (next << 1) | 1U;
}

Task<void> handle_pair_success(std::shared_ptr<Client> client, NodePtr iq, const Node* pair_success) {
  if (!client || !iq || pair_success == nullptr) co_return;
  if (client->clock()) client->unified_session()->learn_offset(*iq, *client->clock());

  const auto id_value = iq->attr_str("id");
  if (!id_value) {
    pair_success_log()->error("Received pair-success without request ID");
    co_return;
  }
  PairingFacts facts;
  facts.id = std::string(id_value->view());

  const auto* container = bytes_of(binary::child_by_tag(*pair_success, "device-identity"));
  if (container == nullptr) {
    auto answering = send_error_answer(client, facts.id, kInternalErrorStatus, kInternalErrorCode);
    co_await std::move(answering);
    pair_success_log()->error("pair-success is missing device-identity");
    co_return;
  }

  facts.business_name = attr_text(binary::child_by_tag(*pair_success, "biz"), "name");
  facts.platform = attr_text(binary::child_by_tag(*pair_success, "platform"), "name");
  facts.lid = jid_attr(binary::child_by_tag(*pair_success, "device"), "lid");
  if (facts.lid && (facts.lid->user.empty() || facts.lid->server != JidServer::Lid)) facts.lid.reset();

  // Without the account's phone number this device would be stored with an
  // empty identity and could never log in: refuse before anything changes.
  const auto jid = usable_device_jid(*pair_success);
  if (!jid) {
    pair_success_log()->error("pair-success carries no usable device JID; refusing it");
    auto answering = send_error_answer(client, facts.id, kInternalErrorStatus, kInternalErrorCode);
    co_await std::move(answering);
    publish(*client, pair_error(facts, "pair-success carries no usable device JID"));
    co_return;
  }
  facts.jid = *jid;

  const auto& manager = client->persistence();
  if (!manager) {
    pair_success_log()->error("pair-success reached a client without a device record; refusing it");
    auto answering = send_error_answer(client, facts.id, kInternalErrorStatus, kInternalErrorCode);
    co_await std::move(answering);
    publish(*client, pair_error(facts, "no device record to store the pairing in"));
    co_return;
  }

  // The pair-code request stays locked from the check until the pairing is
  // saved, so a write-off (new ADV secret) cannot slip in between.
  const auto pair_code_slot = client->pair_code_slot();
  AsyncHold attempt_hold;
  if (pair_code_slot) {
    auto locking = pair_code_slot->lock();
    attempt_hold = co_await std::move(locking);
  }

  const auto snapshot = manager->device_snapshot();
  auto verified =
      ferrule::ferrobase::pair_code::verify_device_identity(*container, snapshot->adv_secret_key.bytes, snapshot->identity_key);
  if (!verified) {
    attempt_hold = AsyncHold{};
    const auto& error = verified.error();
    pair_success_log()->error("Pairing crypto failed: {}", error.message());
    auto answering = send_error_answer(client, facts.id, error.status(), error.code());
    co_await std::move(answering);
    publish(*client, pair_error(facts, error.message()));
    co_return;
  }

  auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
  if (const auto decoded = ferrule::ferroschema::decode_adv_signed_device_identity(verified->signed_identity, *identity);
      !decoded) {
    attempt_hold = AsyncHold{};
    const auto text = decoded.error().message();
    pair_success_log()->error("FATAL: Failed to re-decode self-signed identity for event, pairing cannot complete: {}", text);
    auto answering = send_error_answer(client, facts.id, kInternalErrorStatus, kInternalErrorCode);
    co_await std::move(answering);
    publish(*client, pair_error(facts, "internal error: failed to decode identity for event: " + text));
    co_return;
  }

  std::vector<device::DeviceCommand> commands;
  commands.emplace_back(device::SetPn{facts.jid});
  commands.emplace_back(device::SetAccount{std::move(identity)});
  if (facts.lid) commands.emplace_back(device::SetLid{*facts.lid});
  const bool migrated = lid_migrated_flag(*pair_success);
  const bool same_number = snapshot->pn && snapshot->pn->user == facts.jid.user;
  if (migrated || !same_number) {
    pair_success_log()->info("Account 1:1-LID-migrated (pair-success client-props): {}", migrated ? "true" : "false");
    commands.emplace_back(device::SetLidMigrated{migrated});
  }
  // The next login uploads pre-keys for the new identity.
  commands.emplace_back(device::SetServerHasPrekeys{false});
  if (!facts.business_name.empty()) {
    pair_success_log()->info("✅ Setting push_name during pairing");
    commands.emplace_back(device::SetPushName{facts.business_name});
  } else {
    pair_success_log()->info("⚠️ business_name not found in pair-success, push_name remains unset for now.");
  }

  // Durable before confirmed: the phone lists this device as soon as it
  // reads pair-device-sign, so the store must hold the pairing first.
  auto committing = manager->commit_device(std::move(commands));
  const auto committed = co_await std::move(committing);
  if (!committed) {
    attempt_hold = AsyncHold{};
    const auto text = committed.error().message();
    pair_success_log()->error("Failed to save the pairing; refusing it: {}", text);
    auto answering = send_error_answer(client, facts.id, kInternalErrorStatus, kInternalErrorCode);
    co_await std::move(answering);
    publish(*client, pair_error(facts, "failed to save the pairing: " + text));
    co_return;
  }

  if (pair_code_slot) pair_code_slot->state() = ferrule::pair_code::Completed{};
  attempt_hold = AsyncHold{};

  auto stopping = ferrule::pair::stop_kept_qr_rotation(client->qr_rotation_slot());
  const bool rotation_stopped = co_await std::move(stopping);
  if (rotation_stopped) {
    pair_success_log()->debug("Sent QR rotation stop signal");
  } else {
    pair_success_log()->debug("QR rotation channel not yet stored — is_logged_in guard will stop the task");
  }

  if (facts.lid) {
    auto mapping = store_own_mapping(client, *facts.lid, facts.jid);
    co_await std::move(mapping);
  }

  auto signing = client->send_stanza(ferrule::pair::device_sign_node(facts.id, verified->signed_identity,
                                                                    verified->key_index));
  const auto signed_sent = co_await std::move(signing);
  if (!signed_sent) {
    pair_success_log()->error("Failed to send pair-device-sign: {}", signed_sent.error().message());
    co_return;
  }

  client->runtime()->spawn(announce_unified_session(client), "unified session after pairing");
  auto& marker = client->paired_marker();
  auto current = marker.load();
  while (!marker.compare_exchange_weak(current, next_paired_marker(current, client->connection_generation()))) {
  }
  // The service ends the stream after pairing; the run loop reconnects.
  client->set_expected_disconnect(true);
  pair_success_log()->info("Successfully paired {}", redacted_jid(facts.jid));
  publish(*client, ferrule::events::PairSuccess{.jid = facts.jid,
                                                .lid = facts.lid.value_or(Jid{}),
                                                .business_name = facts.business_name,
                                                .platform = facts.platform});
}

}  // namespace ferrule::handlers::iq
