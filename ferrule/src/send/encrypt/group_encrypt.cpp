// group_encrypt.cpp - the SKDM targets, the distribution, the group
// ciphertext and the <message> stanza of a group send.
#include "ferrule/src/send/encrypt/group_encrypt.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/jid_fmt.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/noise/src/padding.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/src/client/context/device_query.h"
#include "ferrule/ferrobase/src/client/context/fanout_lists.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/message/reporting/reporting_token.h"
#include "ferrule/src/send/participant_hash.h"

namespace ferrule::send::encrypt {
namespace {

namespace context = ferrule::ferrobase::client::context;
namespace messages = ferrule::ferrobase::messages;
namespace padding = ferrule::ferrobase::noise::padding;
namespace reporting = ferrule::message::reporting;
namespace signal_protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::ferrobase::binary::AttrValue;
using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;
using ferrule::ferrobase::binary::NodeContent;
using ferrule::ferrobase::libsignal::core::ChaChaRandom;
using ferrule::ferrobase::libsignal::core::SignalError;
using ferrule::ferrobase::libsignal::store::SenderKeyName;

constexpr std::string_view kGroupCipherLogTarget = "ferrobase_libsignal::protocol::group_cipher";
constexpr std::uint16_t kUnregistered = 406;

std::shared_ptr<spdlog::logger> group_log() { return ferrule::ferrobase::support::logger_for(kGroupLogTarget); }

std::string jid_text(const Jid& jid) { return LogJid(jid).to_string(); }

bool is_status_broadcast(const Jid& jid) { return jid.server == JidServer::Broadcast && jid.user.view() == "status"; }

std::unexpected<GroupEncryptError> fail(GeneralError error, std::vector<std::string> resync = {}) {
  return std::unexpected(GroupEncryptError{std::move(error), std::move(resync)});
}

/// The SKDM targets resolved from the group's participants.
Task<std::expected<std::vector<Jid>, GeneralError>> resolve_group_targets(const GroupEncryptRequest& request,
                                                                          const Jid& sender,
                                                                          EncryptResolver& resolver) {
  const auto& group = request.group;
  std::vector<Jid> users = context::device_query_jids(group.participants, group.lid_to_pn_map);
  Jid own_user = sender.to_bare();
  if (own_user.server == JidServer::Lid) {
    if (const Jid* pn = context::lookup(group, own_user.user.view())) own_user = pn->to_bare();
  }
  const bool listed = std::ranges::any_of(users, [&](const Jid& user) { return user.user == own_user.user; });
  if (!listed) users.push_back(std::move(own_user));
  context::jid_list::sort_dedup_users(users);
  group_log()->debug("Resolving devices for {} participants", users.size());
  auto fetching = resolver.user_devices(std::move(users));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched).error());
  std::vector<Jid> devices = std::move(*fetched);
  if (group.is_lid_addressed()) {
    for (auto& device : devices) device = context::resolve_lid(group, std::move(device));
    group_log()->debug("Converted {} devices to LID addressing for group {}", devices.size(), jid_text(request.to));
  }
  context::jid_list::sort_dedup(devices);
  const std::size_t before = devices.size();
  context::device_list::remove_self_and_hosted(devices, sender);
  group_log()->debug("Filtered SKDM devices from {} to {} (excluded sender {}:{} and hosted devices)", before,
                     devices.size(), jid_text(sender), sender.device);
  group_log()->debug("SKDM distribution list for {} resolved to {} devices", jid_text(request.to), devices.size());
  co_return devices;
}

void push_attr(Node& node, std::string_view key, AttrValue value) {
  node.attrs.push_back(CompactText(key), std::move(value));
}

}  // namespace

Bytes skdm_plaintext(const Jid& group, ferrule::ferrobase::binary::ByteView skdm, std::uint8_t pad_len) {
  ferroschema::Message message;
  auto* distribution = message.mutable_sender_key_distribution_message();
  std::string group_text;
  group.append_to(group_text);
  distribution->set_group_id(std::move(group_text));
  distribution->set_axolotl_sender_key_distribution_message(std::string(skdm.begin(), skdm.end()));
  const std::string encoded = ferroschema::encode_message(message);
  const Bytes bytes(encoded.begin(), encoded.end());
  return padding::pad_raw_with_context(bytes, nullptr, pad_len);
}

Task<std::expected<PreparedGroupStanza, GroupEncryptError>> encrypt_group(GroupEncryptRequest request,
                                                                          const ferroschema::Message& message,
                                                                          AsyncRuntime& runtime, SignalStores stores,
                                                                          EncryptResolver& resolver) {
  if (!stores.sender_keys || !stores.sessions || !stores.identities)
    co_return fail(GeneralError::msg("group encryption needs the session, identity and sender-key stores"));
  const auto& group = request.group;
  const Jid& to = request.to;
  // 1. Sender and message secret.
  const Jid sender = group.is_lid_addressed() ? request.own_lid : request.own_pn;
  const SenderKeyName name = SenderKeyName::for_sender_jid(to, sender);

  std::optional<std::span<const std::uint8_t>> existing_secret;
  if (message.has_message_context_info() && message.message_context_info().has_message_secret()) {
    const std::string& secret = message.message_context_info().message_secret();
    existing_secret = std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
  }
  Bytes encoded;
  std::optional<reporting::ReportingToken> token;
  if (message.has_message_context_info()) {
    token = reporting::for_message(message, request.id, to, to, existing_secret);
  } else {
    if (request.encoded_message) {
      encoded = std::move(*request.encoded_message);
    } else {
      const std::string bytes = ferroschema::encode_message(message);
      encoded.assign(bytes.begin(), bytes.end());
    }
    token = reporting::generate(message, encoded, request.id, to, to, existing_secret);
  }
  std::optional<ferroschema::MessageContextInfo> extra_context;
  if (token) {
    extra_context.emplace();
    extra_context->set_message_secret(std::string(token->secret.begin(), token->secret.end()));
    extra_context->set_reporting_token_version(2);
  }

  // 2. SKDM targets.
  std::optional<std::vector<Jid>> targets;
  if (request.targets && !request.targets->empty()) {
    group_log()->debug("SKDM distribution to {} specific devices for group {}", request.targets->size(),
                       jid_text(to));
    targets = std::move(request.targets);
  } else if (!request.targets && request.resolve_targets) {
    auto resolving = resolve_group_targets(request, sender, resolver);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return fail(std::move(resolved).error());
    targets = std::move(*resolved);
  }

  // 3.
  if (request.required && (!targets || targets->empty()))
    co_return fail(GeneralError::msg("required sender-key distribution has no targets"));

  // 4. Participant hash.
  std::optional<std::string> phash;
  if (to.server == JidServer::Group) {
    if (request.resolved_devices) {
      phash = request.resolved_devices->phash_for(sender);
    } else if (targets) {
      const auto devices = context::collect_distinct_devices(*targets, sender);
      auto hashed = participant_hash(devices);
      if (hashed) {
        phash = std::move(*hashed);
      } else {
        group_log()->warn("Failed to compute group phash for {}: {}", jid_text(to), hashed.error().message());
      }
    }
  }

  // 5. The targets' session locks, held until the call returns.
  auto locking = resolver.lock_device_sessions(targets ? *targets : std::vector<Jid>{});
  const DeviceSessionLocks session_locks = co_await std::move(locking);

  bool flag_406 = false;
  std::vector<Jid> rejected_406;
  bool pre_key = false;

  // 6. Sessions of the targets, under the setup lock only.
  std::optional<SessionPlan> plan;
  if (targets) {
    auto setup_lookup = stores.sender_keys->sender_key_setup_lock(name);
    const auto setup_lock = co_await std::move(setup_lookup);
    auto setup_locking = setup_lock->lock();
    auto setup_hold = co_await std::move(setup_locking);
    auto preparing = prepare_sessions(std::nullopt, runtime, resolver, *targets, stores);
    auto prepared = co_await std::move(preparing);
    setup_hold.release();
    if (prepared) {
      plan = std::move(*prepared);
    } else {
      if (request.required)
        co_return fail(GeneralError::context("required sender-key session setup failed", std::move(prepared).error()));
      group_log()->warn("SKDM session setup failed for group {}, continuing without distribution: {}", jid_text(to),
                        prepared.error().chain_text());
      flag_406 = has_server_code(prepared.error(), kUnregistered);
    }
  }

  // 7. The message plaintext.
  const ferroschema::MessageContextInfo* context_info = extra_context ? &*extra_context : nullptr;
  Bytes plaintext = message.has_message_context_info() ? padding::encode_padded_with_context(message, context_info)
                                                       : padding::pad_raw_with_context(encoded, context_info);

  // 8. The sender-key lock, until the group ciphertext exists.
  auto key_lookup = stores.sender_keys->sender_key_lock(name);
  const auto key_lock = co_await std::move(key_lookup);
  auto key_locking = key_lock->lock();
  auto key_hold = co_await std::move(key_locking);
  auto random = ChaChaRandom::seeded_from_thread_rng();

  const bool hide = messages::decrypt_fail_hidden(request.edit, message);
  std::vector<Node> children;
  std::vector<Jid> encrypted_devices;

  // 9. Distribution.
  if (targets) {
    auto loading = stores.sender_keys->load_sender_key(name);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return fail(GeneralError::from(std::move(loaded).error()));
    std::optional<signal_protocol::SenderKeyDistributionMessage> skdm;
    if (!loaded->has_value()) {
      signal_protocol::SenderKeyRecord record;
      if (auto created = signal_protocol::create_sending_state(record, random); !created)
        co_return fail(GeneralError::from(std::move(created).error()));
      ferrule::ferrobase::support::logger_for(kGroupCipherLogTarget)
          ->debug("Creating SenderKey with chain ID {}", record.states.front().chain_id());
      auto distribution = record.distribution_message();
      if (!distribution) co_return fail(GeneralError::from(std::move(distribution).error()));
      skdm = std::move(*distribution);
      auto storing = stores.sender_keys->store_sender_key(name, std::move(record));
      auto stored = co_await std::move(storing);
      if (!stored) co_return fail(GeneralError::from(std::move(stored).error()));
    } else {
      auto distribution = (*loaded)->distribution_message();
      if (!distribution) co_return fail(GeneralError::from(std::move(distribution).error()));
      skdm = std::move(*distribution);
    }

    if (plan) {
      const Bytes skdm_bytes = skdm_plaintext(to, skdm->serialized(), padding::random_pad_len());
      auto encrypting = encrypt_in_chunks(std::move(*plan), runtime, stores, *targets, skdm_bytes);
      EncryptionBatch batch = co_await std::move(encrypting);
      if (batch.skipped > 0) resolver.record_count(SendCounter::SkippedDevices, batch.skipped);
      std::vector<Node> to_nodes;
      to_nodes.reserve(batch.results.size());
      for (auto& ciphertext : batch.results) {
        encrypted_devices.push_back(ciphertext.device);
        to_nodes.push_back(ferrule::ferrobase::binary::build_enc_node(std::move(ciphertext), std::nullopt, hide));
      }
      if (request.required && (to_nodes.size() < targets->size() || batch.first_error)) {
        auto resync = context::select_device_list(batch.flag_406, batch.rejected_406, *targets, encrypted_devices,
                                                  group);
        GeneralError error = batch.first_error
                                 ? std::move(*batch.first_error)
                                 : GeneralError::msg(fmt::format("sender-key distribution encrypted {} of {} required targets",
                                                                 to_nodes.size(), targets->size()));
        co_return fail(std::move(error), std::move(resync));
      }
      pre_key = batch.pre_key;
      if (batch.flag_406) {
        flag_406 = true;
        rejected_406.insert(rejected_406.end(), batch.rejected_406.begin(), batch.rejected_406.end());
      }
      if (!to_nodes.empty()) {
        Node participants(CompactText("participants"));
        participants.content = NodeContent(std::move(to_nodes));
        children.push_back(std::move(participants));
        auto identity = messages::device_identity_bytes(pre_key, request.account);
        if (!identity) {
          if (request.required) co_return fail(std::move(identity).error());
        } else if (identity->has_value()) {
          Node device_identity(CompactText("device-identity"));
          device_identity.content = NodeContent(std::move(**identity));
          children.push_back(std::move(device_identity));
        }
      }
    }
  }

  // 10. The group ciphertext, always.
  Bytes group_ciphertext;
  {
    auto loading = stores.sender_keys->load_sender_key(name);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return fail(GeneralError::context("group encrypt failed", std::move(loaded).error()));
    if (!loaded->has_value()) {
      co_return fail(GeneralError::context(
          "group encrypt failed", SignalError::no_sender_key_state(fmt::format(
                                      "no sender key record for group {} sender {}", name.group_id(), jid_text(sender)))));
    }
    signal_protocol::SenderKeyRecord record = std::move(**loaded);
    auto encrypted = signal_protocol::group_encrypt(record, plaintext, random);
    if (!encrypted) co_return fail(GeneralError::context("group encrypt failed", std::move(encrypted).error()));
    const auto serialized = encrypted->serialized();
    group_ciphertext.assign(serialized.begin(), serialized.end());
    auto storing = stores.sender_keys->store_sender_key(name, std::move(record));
    auto stored = co_await std::move(storing);
    if (!stored) co_return fail(GeneralError::context("group encrypt failed", std::move(stored).error()));
  }
  key_hold.release();

  // 11. Assembly.
  children.push_back(ferrule::ferrobase::binary::build_enc_element(
      EncKind::SenderKeyMsg, std::move(group_ciphertext), messages::media_type_attr(message), hide));
  if (token) children.push_back(reporting::build_node(*token));
  for (auto& extra : request.extra_nodes) children.push_back(std::move(extra));

  Node node(CompactText("message"));
  push_attr(node, "to", AttrValue(to));
  push_attr(node, "id", AttrValue(CompactText(request.id)));
  push_attr(node, "type", AttrValue(CompactText(messages::type_attr(message))));
  if (!is_status_broadcast(to)) {
    push_attr(node, "addressing_mode",
              AttrValue(CompactText(group.is_lid_addressed() ? std::string_view("lid") : std::string_view("pn"))));
  }
  if (request.edit) {
    if (const auto value = request.edit->value()) push_attr(node, "edit", AttrValue(CompactText(*value)));
  }
  if (phash) push_attr(node, "phash", AttrValue(CompactText(*phash)));
  node.content = NodeContent(std::move(children));

  PreparedGroupStanza prepared{.node = std::move(node)};
  prepared.resync_users = context::select_device_list(flag_406, rejected_406, targets ? *targets : std::vector<Jid>{},
                                                      encrypted_devices, group);
  if (targets) {
    if (encrypted_devices.size() < targets->size()) context::device_list::retain_matching(*targets, encrypted_devices);
    prepared.targets = std::move(*targets);
  }
  prepared.sender = sender;
  prepared.phash = std::move(phash);
  if (token) prepared.message_secret = token->secret;
  co_return prepared;
}

}  // namespace ferrule::send::encrypt
