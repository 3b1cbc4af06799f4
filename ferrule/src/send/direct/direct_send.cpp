// direct_send.cpp - the direct-message route: record, LID, destination,
// devices, sessions, privacy token, locks, envelope.
#include "ferrule/src/send/direct/direct_send.h"

#include <span>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/send/direct/direct_services.h"
#include "ferrule/src/send/direct/dm_envelope.h"
#include "ferrule/src/send/locks/signal_address_locks.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::send::direct {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kDirectSendLogTarget);
  return logger;
}
const std::shared_ptr<spdlog::logger>& tc_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(ferrule::send::tctoken::kTcTokenLogTarget);
  return logger;
}

std::string shown(const Jid& jid) { return LogJid(jid).to_string(); }

Jid status_broadcast() { return Jid::with_user_server("status", JidServer::Broadcast); }

std::shared_ptr<const ferrule::ferrobase::store::device::Device> device_of(const ferrule::client::Client& client) {
  const auto& persistence = client.persistence();
  return persistence ? persistence->device_snapshot() : nullptr;
}

/// Step 4: learns the LID of a phone-number recipient that the cache lacks.
Task<void> learn_recipient_lid(const DirectSendServices& services, const Jid& to) {
  if (to.server != JidServer::Pn) co_return;
  if (services.lid_for_phone) {
    auto looking = services.lid_for_phone(std::string(to.user.view()));
    const auto known = co_await std::move(looking);
    if (known) co_return;
  }
  if (!services.query_lid) co_return;
  auto querying = services.query_lid(to.to_bare());
  auto answer = co_await std::move(querying);
  if (!answer) {
    log()->warn("LID query failed for {}, falling back to PN: {}", shown(to), answer.error());
    co_return;
  }
  for (auto& pair : *answer) {
    if (!services.record_lid) break;
    const std::string phone = pair.phone;
    const std::string lid = pair.lid;
    auto recording = services.record_lid(std::move(pair));
    auto recorded = co_await std::move(recording);
    if (!recorded) {
      log()->warn("Failed to persist LID mapping {} -> {}: {}",
                  ferrule::ferrobase::binary::LogJid(Jid::with_user(phone)).to_string(),
                  ferrule::ferrobase::binary::LogJid(Jid::with_user_server(lid, JidServer::Lid)).to_string(),
                  recorded.error());
    }
  }
}

/// Step 5: the JID the recipient is addressed by.
Task<Jid> resolved_recipient(const DirectSendServices& services, const ferrule::ferrobase::store::device::Device& device,
                             const Jid& to) {
  bool lid_addressing = device.lid_migrated;
  if (!lid_addressing && services.lid_addressing_enabled) {
    auto reading = services.lid_addressing_enabled();
    lid_addressing = co_await std::move(reading);
  }
  if (lid_addressing) {
    if (!services.resolve_lid_jid) co_return to;
    auto resolving = services.resolve_lid_jid(to);
    co_return co_await std::move(resolving);
  }
  Jid bare = to.to_bare();
  if (bare.server == JidServer::Lid && services.cached_counterpart) {
    auto looking = services.cached_counterpart(bare);
    auto counterpart = co_await std::move(looking);
    if (counterpart) co_return counterpart->to_bare();
  }
  co_return bare;
}

/// Whether the recipient's part of a device set is its primary alone.
bool only_primary_of(std::span<const Jid> devices, const Jid& recipient) {
  return devices.size() == 1 && devices.front().device == 0 && devices.front().user == recipient.user;
}

/// Step 8: the set's session addressing, computed once per set.
Task<std::shared_ptr<const ferrule::send::SessionTargets>> session_targets(
    const DirectSendServices& services, const std::shared_ptr<const ferrule::send::ResolvedDevices>& set) {
  if (auto stored = set->session_targets()) co_return stored;
  ferrule::send::locks::LidResolver resolve;
  if (services.resolve_lid_jid) resolve = services.resolve_lid_jid;
  auto resolving = ferrule::send::locks::resolve_lid_jids(std::move(resolve), set->devices());
  auto alternates = co_await std::move(resolving);
  auto targets = std::make_shared<ferrule::send::SessionTargets>();
  targets->lock_order = ferrule::send::locks::sorted_distinct(alternates);
  targets->alternates = std::move(alternates);
  co_return set->store_session_targets(std::move(targets));
}

std::optional<EditKind> as_edit_attribute(const std::optional<ferrule::ferrobase::stanza::EditKind>& edit) {
  using Name = ferrule::ferrobase::stanza::EditKindName;
  using Kind = EditKind::Kind;
  if (!edit) return std::nullopt;
  switch (edit->value()) {
    case Name::Empty: return EditKind(Kind::Empty);
    case Name::MessageEdit: return EditKind(Kind::One);
    case Name::PinInChat: return EditKind(Kind::Two);
    case Name::AdminEdit: return EditKind(Kind::Three);
    case Name::SenderRevoke: return EditKind(Kind::Seven);
    case Name::AdminRevoke: return EditKind(Kind::Eight);
    case Name::Other: break;
  }
  return EditKind::text(std::string(edit->text()));
}

}  // namespace

Task<SendResult<DirectPrepared>> prepare_direct_with(const DirectSendServices& services,
                                                     std::shared_ptr<ferrule::client::Client> client,
                                                     DirectSendRequest request) {
  if (!client || !request.message) co_return std::unexpected(GeneralError::msg("direct send without a client or message"));
  const ferroschema::Message& message = *request.message;

  // 1. One encoding for the record and the plaintext.
  std::optional<ferrule::cache::SentPayload> encoded;
  if (!message.has_message_context_info()) {
    const std::string bytes = ferroschema::encode_message(message);
    encoded = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  }

  // 2. The record for retries (kept even when the send fails later).
  if (!request.skip_sent_record) {
    const Jid chat = request.status_send ? status_broadcast() : request.to;
    auto storing = ferrule::send::sent_messages::store(client, chat, request.message_id, message, encoded);
    co_await std::move(storing);
  }

  // 3. Logged in.
  const auto device = device_of(*client);
  if (!device || !device->pn) co_return std::unexpected(GeneralError::from(ferrule::request::ClientError::not_logged_in()));
  const Jid own_pn = *device->pn;
  const std::optional<Jid> own_lid = device->lid;

  // 4. The recipient's LID.
  auto learning = learn_recipient_lid(services, request.to);
  co_await std::move(learning);

  // 5-6. Recipient and destination.
  const auto current = device_of(*client);
  auto resolving = resolved_recipient(services, current ? *current : *device, request.to);
  const Jid recipient = co_await std::move(resolving);
  const Jid destination =
      (recipient.server == JidServer::Lid || request.to.server == JidServer::Lid) ? recipient : request.to.to_bare();

  // 7. Devices.
  if (!services.resolve_devices) co_return std::unexpected(GeneralError::msg("no device resolution in this client"));
  auto devices_lookup = services.resolve_devices(request.to, recipient, own_pn, own_lid, request.force_device_refresh);
  auto devices = co_await std::move(devices_lookup);
  if (!devices) co_return std::unexpected(std::move(devices).error());
  std::shared_ptr<const ferrule::send::ResolvedDevices> set = std::move(*devices);
  if (!set) set = std::make_shared<const ferrule::send::ResolvedDevices>(std::vector<Jid>{}, 0);

  // 8. Session addressing.
  auto targeting = session_targets(services, set);
  auto targets = co_await std::move(targeting);

  // 9. Sessions (after the offline delivery).
  if (!targets->alternates.empty() && services.ensure_sessions) {
    auto ensuring = services.ensure_sessions(targets->alternates);
    auto ensured = co_await std::move(ensuring);
    if (!ensured) co_return std::unexpected(std::move(ensured).error());
  }

  // 9b. First contact. When the registry could not check the recipient's
  // device list (no account key known yet), only the primary was targeted.
  // The session just made with the primary pins the key that signs the
  // list, so one more resolution brings the verified companions into this
  // send. For a recipient whose list the registry holds it is a memo or
  // registry hit, with nothing asked of the server.
  if (!request.force_device_refresh && only_primary_of(set->recipient_devices(), recipient)) {
    auto again = services.resolve_devices(request.to, recipient, own_pn, own_lid, false);
    auto second = co_await std::move(again);
    if (second && *second && (*second)->recipient_devices().size() > set->recipient_devices().size()) {
      set = std::move(*second);
      auto retargeting = session_targets(services, set);
      targets = co_await std::move(retargeting);
      if (!targets->alternates.empty() && services.ensure_sessions) {
        auto ensuring = services.ensure_sessions(targets->alternates);
        auto ensured = co_await std::move(ensuring);
        if (!ensured) co_return std::unexpected(std::move(ensured).error());
      }
    }
  }

  // 10-11. Privacy token.
  bool issue = false;
  if (request.to.server != JidServer::Group && request.to.server != JidServer::Newsletter && !request.status_send) {
    auto choosing =
        ferrule::send::tctoken::choose_privacy_token(client, request.to, request.extra_children, request.timestamp);
    issue = co_await std::move(choosing);
    if (issue) tc_log()->debug("Scheduled tc token issuance after send for {}", shown(request.to));
  }

  // 12. The Signal-address locks, in sorted order, until the envelope is built.
  auto locking = ferrule::send::locks::lock_device_sessions(*client, targets->lock_order);
  ferrule::send::locks::AddressGuards guards = co_await std::move(locking);

  // 13. Envelope.
  if (!services.runtime || !services.resolver || !services.stores) {
    co_return std::unexpected(GeneralError::msg("no outgoing encryption in this client"));
  }
  DmEnvelopeRequest envelope_request{.to = destination,
                                     .own_pn = own_pn,
                                     .own_lid = own_lid,
                                     .id = request.message_id,
                                     .devices = set,
                                     .targets = targets,
                                     .edit = as_edit_attribute(request.edit),
                                     .account = device->account,
                                     .extra_nodes = std::move(request.extra_children)};
  if (encoded && *encoded) envelope_request.encoded = Bytes((*encoded)->begin(), (*encoded)->end());
  const auto resolver = services.resolver();
  if (!resolver) co_return std::unexpected(GeneralError::msg("no outgoing encryption in this client"));
  auto encrypting = encrypt_dm(std::move(envelope_request), message, *services.runtime, *resolver, services.stores());
  auto envelope = co_await std::move(encrypting);

  // 14. Release before the stanza is handed back (and written).
  guards.release();
  if (!envelope) co_return std::unexpected(std::move(envelope).error());

  // 15.
  DirectPrepared prepared{.stanza = std::move(envelope->stanza),
                          .destination = destination,
                          .phash = std::move(envelope->phash),
                          .recipient_device_count = envelope->delivery.recipient_device_count,
                          .encrypted_count = envelope->delivery.encrypted_count,
                          .devices_without_ciphertext = std::move(envelope->devices_without_ciphertext),
                          .primary_without_ciphertext = envelope->delivery.primary_skipped,
                          .prekeys_refused = envelope->delivery.prekeys_refused,
                          .message_secret = envelope->message_secret,
                          .devices = std::move(set),
                          .issue_tc_token = issue};
  if (request.status_send) {
    prepared.devices.reset();
    prepared.devices_without_ciphertext.clear();
  }
  co_return prepared;
}

Task<SendResult<DirectPrepared>> prepare_direct(std::shared_ptr<ferrule::client::Client> client,
                                                DirectSendRequest request) {
  const auto services = client ? direct_send_services(*client) : nullptr;
  if (!services) {
    co_return std::unexpected(GeneralError::msg("direct-message sending is not installed in this client"));
  }
  auto preparing = prepare_direct_with(*services, std::move(client), std::move(request));
  co_return co_await std::move(preparing);
}

PreparedSend to_prepared_send(DirectPrepared prepared, bool status_send) {
  PreparedSend out;
  out.stanza = std::move(prepared.stanza);
  out.phash = std::move(prepared.phash);
  out.addressed_devices = std::move(prepared.devices_without_ciphertext);
  out.resolved_devices = std::move(prepared.devices);
  out.issue_tc_token_after_send = prepared.issue_tc_token;
  if (!status_send) {
    out.delivery = DeliverySummary{.recipient_device_count = prepared.recipient_device_count,
                                   .encrypted_count = prepared.encrypted_count,
                                   .primary_skipped = prepared.primary_without_ciphertext,
                                   .prekeys_refused = prepared.prekeys_refused};
  }
  out.message_secret = prepared.message_secret;
  return out;
}

std::shared_ptr<const DirectSendServices> install_direct_send_services(
    ferrule::client::Client& client, std::shared_ptr<const DirectSendServices> services) {
  return std::static_pointer_cast<const DirectSendServices>(client.install_direct_send_slot(std::move(services)));
}

std::shared_ptr<const DirectSendServices> direct_send_services(const ferrule::client::Client& client) {
  return std::static_pointer_cast<const DirectSendServices>(client.direct_send_slot());
}

}  // namespace ferrule::send::direct

namespace ferrule::send {

ferrule::ferrobase::support::Task<SendResult<PreparedSend>> prepare_direct_send(DirectSendRequest request) {
  const bool status_send = request.status_chat;
  direct::DirectSendRequest direct{.to = std::move(request.to),
                                   .message = std::move(request.message),
                                   .message_id = std::move(request.id),
                                   .timestamp = request.timestamp,
                                   .extra_children = std::move(request.extra_nodes),
                                   .edit = std::nullopt,
                                   .status_send = status_send,
                                   .force_device_refresh = request.force_device_refresh,
                                   .skip_sent_record = request.skip_sent_record};
  if (request.edit) {
    direct.edit = ferrule::ferrobase::stanza::EditKind::parse(request.edit->value().value_or(std::string_view()));
  }
  auto preparing = direct::prepare_direct(std::move(request.client), std::move(direct));
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  co_return direct::to_prepared_send(std::move(*prepared), status_send);
}

}  // namespace ferrule::send
