#include "ferrule/src/send/repair/group_repair.h"

#include <algorithm>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/noise/src/padding.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/adapters/signal_state.h"
#include "ferrule/src/client/builder/client_signal_state_host.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/registries/group_refresh_registry.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/message/edit_attribute.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"
#include "ferrule/src/send/encrypt/pairwise.h"
#include "ferrule/src/send/group/device_filters.h"
#include "ferrule/src/send/group/group_metadata_source.h"
#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"

namespace ferrule::send::repair {

namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using ferrule::send::group::ChangeMarkers;

const auto& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kRepairLogTarget);
  return logger;
}

/// The other form of `user` as the LID/phone-number pairs know it.
struct Counterparts {
  std::optional<std::string> phone;  // of a LID user
  std::optional<std::string> lid;    // of a phone-number user
};

Task<Counterparts> counterparts_of(const ferrule::cache::LidPnCache& pairs, const std::string& user) {
  Counterparts out;
  auto phone_lookup = ferrule::cache::lid_pn_cache::phone_for_lid(pairs, user);
  out.phone = co_await std::move(phone_lookup);
  auto lid_lookup = ferrule::cache::lid_pn_cache::lid_for_phone(pairs, user);
  auto lid = co_await std::move(lid_lookup);
  if (lid) out.lid = std::string(lid->view());
  co_return out;
}

Task<std::optional<Jid>> lid_form(const std::shared_ptr<Client>& client, const Jid& device) {
  if (device.server != JidServer::Pn) co_return std::nullopt;
  const auto caches = client->caches();
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, device.user.view());
  auto lid = co_await std::move(looking);
  if (!lid) co_return std::nullopt;
  Jid out = Jid::with_user_server(lid->view(), JidServer::Lid);
  out.device = device.device;
  co_return out;
}

Task<std::vector<Jid>> lid_forms(std::shared_ptr<Client> client, std::vector<Jid> devices) {
  std::vector<Jid> out;
  out.reserve(devices.size());
  for (const auto& d : devices) {
    auto mapping = lid_form(client, d);
    auto lid = co_await std::move(mapping);
    out.push_back(lid ? *lid : d);
  }
  co_return out;
}

/// The repair's plaintexts: the message (with the repair's context info
/// when a secret is given) and its device-sent wrapper for the own devices.
struct Plaintexts {
  Bytes message;
  Bytes own_devices;
};

Plaintexts build_plaintexts(const ferroschema::Message& stored, const Jid& group,
                            const std::optional<std::array<std::uint8_t, 32>>& secret) {
  ferroschema::Message message = stored;
  if (secret) {
    auto* context = message.mutable_message_context_info();
    context->set_message_secret(std::string(secret->begin(), secret->end()));
    context->set_reporting_token_version(2);
  }
  ferroschema::Message wrapper;
  auto* sent = wrapper.mutable_device_sent_message();
  sent->set_destination_jid(group.to_string());
  *sent->mutable_message() = message;
  return Plaintexts{.message = ferrule::ferrobase::noise::padding::encode_padded(message),
                    .own_devices = ferrule::ferrobase::noise::padding::encode_padded(wrapper)};
}

/// Encrypts one batch (devices and their LID forms) and appends its <to>
/// nodes; the number of devices attempted.
Task<std::expected<std::size_t, GeneralError>> encrypt_batch(
    const std::shared_ptr<Client>& client, const std::vector<Jid>& devices, const std::vector<Jid>& lids,
    ChangeMarkers markers, const Bytes& plaintext, std::optional<std::string_view> media_type, bool hide,
    std::vector<Node>& out, bool& any_pkmsg) {
  std::vector<Jid> kept;
  for (std::size_t i = 0; i < devices.size() && i < lids.size(); ++i) {
    auto checking = repair_target_unchanged(client, std::string(devices[i].user.view()), markers);
    bool ok = co_await std::move(checking);
    if (ok && lids[i].user.view() != devices[i].user.view()) {
      auto again = repair_target_unchanged(client, std::string(lids[i].user.view()), markers);
      ok = co_await std::move(again);
    }
    if (ok) kept.push_back(lids[i]);
  }
  if (kept.empty()) co_return std::size_t{0};
  auto adapter = std::make_shared<ferrule::client::signal_store::SignalStoreAdapter>(client->persistence(),
                                                                                     client->signal_cache());
  ferrule::send::encrypt::SignalStores stores{adapter, adapter, adapter};
  ferrule::send::encrypt::ClientEncryptResolver resolver(ferrule::send::group::group_registry(client), {},
                                                         {});
  const std::size_t attempted = kept.size();
  auto encrypting =
      ferrule::send::encrypt::encrypt_for_devices(media_type, std::nullopt, *client->runtime(), resolver,
                                                  std::move(kept), plaintext, std::move(stores), out, hide);
  auto outcome = co_await std::move(encrypting);
  if (!outcome) co_return std::unexpected(std::move(outcome).error());
  any_pkmsg = any_pkmsg || outcome->pre_key;
  co_return attempted;
}

}  // namespace

bool markers_covered(const Client& client, const ChangeMarkers& markers) {
  const auto caches = client.caches();
  if (!caches || !caches->lid_pn || !caches->lid_pn->change_log().covers(markers.first)) return false;
  const auto& cache = client.signal_cache();
  if (!cache || !markers.second) return false;
  const auto state = cache->change_log();
  return state.valid_from <= *markers.second && *markers.second <= state.last_seq;
}

Task<bool> repair_target_unchanged(const std::shared_ptr<Client>& client, std::string user,
                                   ChangeMarkers markers) {
  const auto caches = client->caches();
  if (!caches || !caches->lid_pn) co_return false;
  const auto& pairs = *caches->lid_pn;
  auto looking = counterparts_of(pairs, user);
  const auto counterparts = co_await std::move(looking);
  // A pair that does not map back to the user is not trusted.
  if (counterparts.phone) {
    auto back_lookup = counterparts_of(pairs, *counterparts.phone);
    const auto back = co_await std::move(back_lookup);
    if (back.lid != user) co_return false;
  } else if (counterparts.lid) {
    auto back_lookup = counterparts_of(pairs, *counterparts.lid);
    const auto back = co_await std::move(back_lookup);
    if (back.phone != user) co_return false;
  }
  std::vector<std::string> identities{user};
  if (counterparts.phone) identities.push_back(*counterparts.phone);
  if (counterparts.lid) identities.push_back(*counterparts.lid);
  if (!markers_covered(*client, markers)) co_return false;
  if (!pairs.change_log().unchanged_since(markers.first, std::span<const std::string>(identities)))
    co_return false;
  for (const auto& identity : identities) {
    if (!client->signal_cache()->identity_unchanged_since(*markers.second, identity)) co_return false;
  }
  co_return true;
}

Task<bool> refresh_group_once(std::shared_ptr<Client> client, std::uint64_t generation, Jid group,
                              bool lid_addressing) {
  if (client->connection_generation() != generation) co_return false;
  const auto registry = client->group_refresh_registry();
  const auto gate = registry->gate(generation, group);
  auto locking = gate->lock();
  auto hold = co_await std::move(locking);
  if (client->connection_generation() != generation) {
    registry->remove_gate_if_same(generation, group, gate);
    co_return false;
  }
  const auto results = ferrule::send::group::refresh_results(client);
  const std::string key = group.to_string();
  const auto now = client->clock()->now();
  if (const auto known = results->get(generation, key, now)) co_return *known;

  // The refresh: the group's metadata and every member's devices from the server.
  bool refreshed = false;
  std::optional<std::string> failure;
  auto reading = ferrule::send::group::group_metadata_cached(client, group, /*fresh=*/true);
  auto record = co_await std::move(reading);
  if (!record) {
    failure = record.error().message();
  } else {
    const auto device = client->persistence() ? client->persistence()->device_snapshot() : nullptr;
    const std::optional<Jid> own = device ? (lid_addressing ? device->lid : device->pn) : std::nullopt;
    if (!own) {
      failure = "client is not logged in";
    } else {
      auto resolving = ferrule::client::device_registry::resolve_group_devices(
          ferrule::send::group::group_registry(client), **record, *own, /*refresh=*/true);
      auto devices = co_await std::move(resolving);
      if (!devices) {
        failure = devices.error().message();
      } else {
        refreshed = client->connection_generation() == generation;
      }
    }
  }
  if (failure) log()->warn("Group device refresh failed: {}", *failure);
  const auto kept =
      refreshed ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRefreshKeptAfterSuccess)
                : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRefreshKeptAfterFailure);
  const auto after = client->clock()->now();
  results->put(generation, key, refreshed, after + kept, after);
  co_return refreshed;
}

namespace {

Task<void> refresh_detached(std::shared_ptr<Client> client, std::uint64_t generation, Jid group, bool lid) {
  auto refreshing = refresh_group_once(std::move(client), generation, std::move(group), lid);
  static_cast<void>(co_await std::move(refreshing));
}

}  // namespace

void spawn_group_refresh(std::shared_ptr<Client> client, std::uint64_t generation, Jid group,
                         bool lid_addressing) {
  auto runtime = client->runtime();
  if (!runtime) return;
  runtime->spawn(refresh_detached(std::move(client), generation, std::move(group), lid_addressing),
                 "group device refresh");
}

Task<std::expected<RepairOutcome, GeneralError>> repair_group_fanout(GroupRepairRequest request) {
  const auto client = request.client;
  RepairOutcome outcome;
  // 1. A connection to write on.
  if (!client->is_connected()) {
    co_return std::unexpected(GeneralError::from(ferrule::request::ClientError::not_connected()));
  }
  // 2. The group's devices refreshed on this connection.
  auto refreshing = refresh_group_once(client, request.generation, request.group, request.lid_addressing);
  const bool refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return outcome;
  // 3. Both change logs still reach back to the send.
  if (!markers_covered(*client, request.markers)) co_return outcome;
  // 4. The own JIDs.
  const auto device = client->persistence() ? client->persistence()->device_snapshot() : nullptr;
  if (!device || !device->pn || (request.lid_addressing && !device->lid)) {
    co_return std::unexpected(GeneralError::from(ferrule::request::ClientError::not_logged_in()));
  }
  const Jid own = request.lid_addressing ? *device->lid : *device->pn;
  // 5./6. The group restricted to the users the first send covered.
  const std::vector<Jid> reached = request.reached_devices ? *request.reached_devices : std::vector<Jid>{};
  auto reading = ferrule::send::group::group_metadata_cached(client, request.group, /*fresh=*/false);
  auto record = co_await std::move(reading);
  if (!record) co_return std::unexpected(std::move(record).error());
  GroupRoutingInfo covered = **record;
  std::erase_if(covered.participants, [&](const Jid& participant) {
    return std::ranges::none_of(reached,
                                [&](const Jid& d) { return d.user.view() == participant.user.view(); });
  });
  std::erase_if(covered.lid_to_pn_map, [&](const auto& pair) {
    return std::ranges::none_of(reached, [&](const Jid& d) {
      return d.user.view() == pair.first || d.user.view() == pair.second.user.view();
    });
  });
  // 7./8. The missed devices.
  auto resolving = ferrule::client::device_registry::resolve_group_devices(
      ferrule::send::group::group_registry(client), covered, own, /*refresh=*/false);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  auto missed = ferrule::send::group::missed_devices(reached, *resolved);
  if (missed.empty()) co_return outcome;
  // 9. The stored copy.
  auto loading = ferrule::send::sent_messages::load_for_repair(*client, request.group, request.message_id);
  auto payload = co_await std::move(loading);
  if (!payload || !*payload) co_return outcome;
  ferroschema::Message stored;
  if (!stored.ParseFromArray((*payload)->data(), static_cast<int>((*payload)->size()))) {
    co_return std::unexpected(GeneralError::msg("stored message does not decode"));
  }
  // 10. Without the sending device; other users first, own devices after.
  const auto own_user = [&](const Jid& d) {
    return d.user.view() == device->pn->user.view() ||
           (device->lid && d.user.view() == device->lid->user.view());
  };
  const auto is_self = [&](const Jid& d) {
    return (d.user.view() == device->pn->user.view() && d.device == device->pn->device) ||
           (device->lid && d.user.view() == device->lid->user.view() && d.device == device->lid->device);
  };
  std::erase_if(missed, is_self);
  std::vector<Jid> others;
  std::vector<Jid> mine;
  for (auto& d : missed) (own_user(d) ? mine : others).push_back(std::move(d));
  // 11. LID forms.
  auto mapping_others = lid_forms(client, others);
  const auto others_lid = co_await std::move(mapping_others);
  auto mapping_mine = lid_forms(client, mine);
  const auto mine_lid = co_await std::move(mapping_mine);
  // 14. The change logs once more before encrypting.
  if (!markers_covered(*client, request.markers)) co_return outcome;
  // 15./16. Plaintexts, hide flag and media type.
  const auto plaintexts = build_plaintexts(stored, request.group, request.message_secret);
  const auto edit = ferrule::message::edit_attribute(stored);
  std::optional<ferrule::ferrobase::messages::EditAttribute> edit_value;
  if (edit) {
    using Kind = ferrule::message::EditAttribute::Kind;
    using Out = ferrule::ferrobase::messages::EditAttribute::Kind;
    switch (edit->kind) {
      case Kind::Empty:
        edit_value.emplace(Out::Empty);
        break;
      case Kind::MessageEdit:
        edit_value.emplace(Out::One);
        break;
      case Kind::PinInChat:
        edit_value.emplace(Out::Two);
        break;
      case Kind::AdminEdit:
        edit_value.emplace(Out::Three);
        break;
      case Kind::SenderRevoke:
        edit_value.emplace(Out::Seven);
        break;
      case Kind::AdminRevoke:
        edit_value.emplace(Out::Eight);
        break;
      case Kind::Other:
        edit_value = ferrule::ferrobase::messages::EditAttribute::text(edit->other);
        break;
    }
  }
  const bool hide = ferrule::ferrobase::messages::decrypt_fail_hidden(edit_value, stored);
  const auto media_type = ferrule::ferrobase::messages::media_type_attr(stored);
  // 17./18. Two batches: the other users' devices, then the own devices.
  std::vector<Node> to_nodes;
  bool any_pkmsg = false;
  std::size_t attempted = 0;
  auto first_batch = encrypt_batch(client, others, others_lid, request.markers, plaintexts.message,
                                   media_type, hide, to_nodes, any_pkmsg);
  auto first = co_await std::move(first_batch);
  if (!first) co_return std::unexpected(std::move(first).error());
  attempted += *first;
  auto second_batch = encrypt_batch(client, mine, mine_lid, request.markers, plaintexts.own_devices,
                                    media_type, hide, to_nodes, any_pkmsg);
  auto second = co_await std::move(second_batch);
  if (!second) co_return std::unexpected(std::move(second).error());
  attempted += *second;
  if (attempted == 0) co_return outcome;
  if (to_nodes.empty())
    co_return std::unexpected(GeneralError::msg("group repair could not encrypt for any missed device"));
  // 19. The advanced Signal state is durable before anything is written.
  {
    auto host = ferrule::client::builder::ClientSignalStateHost::create(client);
    auto persisting = ferrule::client::adapters::persist_signal_state(host);
    auto persisted = co_await std::move(persisting);
    if (!persisted)
      co_return std::unexpected(
          GeneralError::msg("Failed to flush signal cache: " + persisted.error().message()));
  }
  // 20. Only devices whose users are still unchanged.
  std::vector<Node> kept;
  for (auto& node : to_nodes) {
    const auto text = node.attr_str("jid");
    if (!text) continue;
    auto jid = Jid::parse(text->view());
    if (!jid) continue;
    auto checking = repair_target_unchanged(client, std::string(jid->user.view()), request.markers);
    const bool unchanged = co_await std::move(checking);
    if (!unchanged) continue;
    outcome.sent_to.push_back(*jid);
    kept.push_back(std::move(node));
  }
  if (kept.empty()) {
    outcome.sent_to.clear();
    co_return outcome;
  }
  // 21. The stanza.
  std::vector<Node> children;
  children.push_back(NodeBuilder("participants").children(std::move(kept)).build());
  auto enc = NodeBuilder("enc").attr("v", "2").attr("type", "skmsg");
  if (media_type) enc = std::move(enc).attr("mediatype", *media_type);
  children.push_back(std::move(enc).build());
  auto identity = ferrule::ferrobase::messages::device_identity_bytes(any_pkmsg, device->account.get());
  if (!identity) co_return std::unexpected(std::move(identity).error());
  if (*identity) children.push_back(NodeBuilder("device-identity").bytes(std::move(**identity)).build());
  auto builder = NodeBuilder("message")
                     .id(request.message_id)
                     .attr_jid("to", request.group)
                     .attr("type", ferrule::ferrobase::messages::type_attr(stored))
                     .attr("addressing_mode", request.lid_addressing ? "lid" : "pn")
                     .attr("device_fanout", "false");
  if (edit_value && edit_value->value()) builder = std::move(builder).attr("edit", *edit_value->value());
  Node stanza = std::move(builder).children(std::move(children)).build();
  // 22. Only on the connection the first send used.
  if (client->connection_generation() != request.generation) {
    outcome.sent_to.clear();
    co_return outcome;
  }
  auto sending = client->send_stanza(std::move(stanza));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(GeneralError::from(std::move(sent).error()));
  log()->info("Repaired the fan-out of {} in {} for {} device(s)", request.message_id,
              ferrule::handlers::redacted_jid(request.group), outcome.sent_to.size());
  co_return outcome;
}

}  // namespace ferrule::send::repair
