#include "ferrule/src/retry/handling/handle_retry_receipt.h"

#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/accessors/group_metadata.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/retry/handling/key_bundle.h"
#include "ferrule/src/retry/handling/resend.h"
#include "ferrule/src/retry/handling/retry_request.h"
#include "ferrule/src/retry/handling/sender_key_repair.h"
#include "ferrule/src/retry/handling/sent_lookup.h"
#include "ferrule/src/retry/handling/session_repair.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"

namespace ferrule::retry::handling {

namespace {

using HandleResult = std::expected<void, std::string>;

std::shared_ptr<spdlog::logger> handle_log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

std::string shown(const Jid& jid) { return ferrule::handlers::redacted_jid(jid); }

/// The requester under its LID when the client knows it: a phone-number
/// (or hosted) device becomes the LID device with the same number; any
/// other device stays as it is.
Task<Jid> requester_lid_form(ClientPtr client, Jid requester) {
  if (requester.server != JidServer::Pn && requester.server != JidServer::Hosted) co_return requester;
  auto resolving = ferrule::send::sent_messages::resolve_lid_jid(*client, requester);
  co_return co_await std::move(resolving);
}

/// The user of the requester's other addressing form, from the client's
/// LID/phone-number pairs.
Task<std::optional<std::string>> counterpart_user(ClientPtr client, Jid requester) {
  const auto caches = client->caches();
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  const auto pairs = caches->lid_pn;
  const std::string user(requester.user.view());
  if (requester.server == JidServer::Lid || requester.server == JidServer::HostedLid) {
    auto looking = ferrule::cache::lid_pn_cache::phone_for_lid(*pairs, user);
    co_return co_await std::move(looking);
  }
  auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*pairs, user);
  const auto lid = co_await std::move(looking);
  if (!lid) co_return std::nullopt;
  co_return std::string(lid->view());
}

/// The group's metadata: through the installed service, else the group
/// cache alone.
Task<std::optional<GroupRoutingInfo>> fetch_group_info(ClientPtr client, std::shared_ptr<RetryState> state, Jid group) {
  if (state->services().group_info) {
    auto fetching = state->services().group_info(client, group);
    co_return co_await std::move(fetching);
  }
  const auto cache = ferrule::client::accessors::group_cache(*client);
  if (!cache) co_return std::nullopt;
  auto reading = cache->get(group);
  const auto record = co_await std::move(reading);
  if (!record) co_return std::nullopt;
  co_return *record;
}

Task<bool> device_is_known(ClientPtr client, std::shared_ptr<RetryState> state, Jid requester) {
  if (!state->services().check_device) co_return false;
  auto checking = state->services().check_device(client, requester.to_bare(), requester.device);
  co_return co_await std::move(checking);
}

}  // namespace

Task<std::expected<void, std::string>> handle_retry_receipt(ClientPtr client, std::shared_ptr<RetryState> state,
                                                          std::shared_ptr<const Node> receipt) {
  if (!client || !state || !receipt) co_return std::unexpected(std::string("no client or receipt"));
  const Node* retry = ferrule::ferrobase::binary::child_by_tag(*receipt, "retry");
  if (retry == nullptr) co_return std::unexpected(std::string("<retry> child missing from receipt"));
  const auto id_text = retry->attr_str("id");
  if (!id_text) co_return std::unexpected(std::string("<retry> missing 'id' attribute"));
  const std::string message_id = id_text->str();
  const std::uint8_t count = retry_count_of(*retry);
  const auto source = receipt_source(*receipt);
  if (!source) co_return std::unexpected(std::string("retry receipt without a sender"));
  if (count > kRetryAttemptLimit - 1) {
    handle_log()->debug("Refusing retry #{} for message {} from {}: exceeds max attempts ({})", count, message_id,
                        shown(source->sender), kRetryAttemptLimit);
    co_return HandleResult{};
  }
  const auto own_pn = client->own_pn();
  const auto own_lid = client->own_lid();
  std::optional<std::string_view> own_pn_user;
  std::optional<std::string_view> own_lid_user;
  if (own_pn) own_pn_user = own_pn->user.view();
  if (own_lid) own_lid_user = own_lid->user.view();
  auto parsed = parse_retry_request(*source, *receipt, own_pn_user, own_lid_user);
  if (!parsed) co_return HandleResult{};
  const RetryRequest request = std::move(*parsed);
  const auto validated =
      validate_retransmission(request.chat, request.requester, message_id, count, request.recipient);
  if (!validated) {
    handle_log()->debug("Ignoring malformed retry request: {}", validated.error());
    co_return HandleResult{};
  }
  const RetransmitClass kind = *validated;
  const bool group_like = kind == RetransmitClass::Group || kind == RetransmitClass::Status;

  auto key = in_flight_key(request.chat, message_id, request.requester);
  if (!state->begin_retry(key)) {
    handle_log()->debug("Ignoring retry for {}: a retry is already in progress.", ferrule::handlers::redacted_id(key));
    co_return HandleResult{};
  }
  const RetryInFlightGuard guard(state, std::move(key));

  auto checking = device_is_known(client, state, request.requester);
  const bool known = co_await std::move(checking);
  if (!known) {
    if (state->services().queue_device_sync) {
      state->services().queue_device_sync(client, request.requester.to_bare(), source->offline);
    }
    // A key bundle does not vouch for a device: only the account's device
    // list does. The retry is answered once the sync has listed it.
    handle_log()->warn("handle_retry_receipt: device not found for device={}, user={}", request.requester.device,
                       ferrule::handlers::redacted_id(request.requester.user.view()));
    co_return HandleResult{};
  }

  const bool own_account = (own_pn_user && request.requester.user.view() == *own_pn_user) ||
                           (own_lid_user && request.requester.user.view() == *own_lid_user);
  if (!own_account && group_like && state->services().admission &&
      !state->services().admission->admit(request.chat, request.requester, count)) {
    handle_log()->debug("Retry receipt from {} in {} dropped by RetryAdmission policy", shown(request.requester),
                        shown(request.chat));
    co_return HandleResult{};
  }

  std::optional<Jid> target;
  if (kind != RetransmitClass::Direct) {
    auto resolving = requester_lid_form(client, request.requester);
    Jid lid_form = co_await std::move(resolving);
    auto installing = install_key_bundle(client, state, request, lid_form, receipt, own_account);
    const bool go_on = co_await std::move(installing);
    if (!go_on) co_return HandleResult{};
    if (group_like) {
      auto marking = mark_sender_key_forget(client, request.chat, request.requester, lid_form);
      co_await std::move(marking);
    }
    target = std::move(lid_form);
  }

  auto looking = find_for_retry(client, request.chat, message_id);
  auto found = co_await std::move(looking);
  if (!found) {
    handle_log()->debug("Ignoring retry for message {}: already handled or not found in cache.", message_id);
    co_return HandleResult{};
  }

  if (kind == RetransmitClass::Direct) {
    // Re-addressing follows the chat's other form only for the chat's own
    // devices: a device of the own account keeps its own address.
    if (found->alternate_chat && !request.is_bot && !own_account) {
      Jid readdressed = *found->alternate_chat;
      readdressed.device = request.requester.device;
      readdressed.agent = request.requester.agent;
      target = std::move(readdressed);
    } else {
      auto resolving = requester_lid_form(client, request.requester);
      target = co_await std::move(resolving);
    }
  }

  std::optional<GroupRoutingInfo> group;
  if (request.chat.server == JidServer::Group) {
    auto fetching = fetch_group_info(client, state, request.chat);
    group = co_await std::move(fetching);
    if (!group) {
      handle_log()->warn("Failed to fetch group info for retry of msg {} in {}: {}", message_id, shown(request.chat),
                         "no group metadata");
    }
  }

  if (kind == RetransmitClass::Group && !own_account) {
    // Whoever asks must be a participant, under a phone number or a LID:
    // otherwise the message is not resent, and the own sender key the
    // device may hold is retired.
    auto pairing = counterpart_user(client, request.requester);
    const auto counterpart = co_await std::move(pairing);
    std::optional<std::string_view> counterpart_view;
    if (counterpart) counterpart_view = *counterpart;
    if (!is_group_member(group ? &*group : nullptr, request.requester, counterpart_view)) {
      auto rotating = rotate_for_unknown_participant(client, request.chat, request.requester, group);
      co_await std::move(rotating);
      handle_log()->debug("Not resending {} in {} to {}: not a participant of the group", message_id,
                          shown(request.chat), shown(request.requester));
      co_return HandleResult{};
    }
  }

  if (kind == RetransmitClass::Direct) {
    auto installing = install_key_bundle(client, state, request, *target, receipt, own_account);
    const bool go_on = co_await std::move(installing);
    if (!go_on) co_return HandleResult{};
  }

  auto repairing = check_pairwise_session(client, state, *target, message_id, count, receipt);
  co_await std::move(repairing);

  if (request.chat.server == JidServer::Group && !state->limiter().try_acquire(request.chat)) {
    handle_log()->debug("Throttling resend of {} to {}: per-chat resend rate cap reached", message_id,
                        shown(request.chat));
    co_return HandleResult{};
  }

  handle_log()->info("Resending message {} to {} (retry #{})", message_id, shown(request.chat), count);
  ResendInput input;
  input.message_id = message_id;
  input.message = std::move(found->message);
  input.chat = request.chat;
  input.requester = kind == RetransmitClass::Direct ? request.sender : request.requester;
  input.target = *target;
  input.recipient = request.recipient;
  input.group = std::move(group);
  input.kind = kind;
  input.count = count;
  auto resending = resend(client, state, std::move(input));
  const auto resent = co_await std::move(resending);
  if (!resent) co_return std::unexpected(resent.error().chain_text());
  co_return HandleResult{};
}

ferrule::receipts::RetryReceiptHandler retry_receipt_handler(std::shared_ptr<RetryState> state) {
  return [state = std::move(state)](std::shared_ptr<ferrule::client::Client> client,
                                    ferrule::receipts::RetryReceiptStanza receipt) {
    return handle_retry_receipt(std::move(client), state, std::move(receipt));
  };
}

std::shared_ptr<RetryState> install_retry_handling(const ClientPtr& client, RetryServices services) {
  if (!client) return nullptr;
  auto state = RetryState::create(*client, std::move(services));
  const auto entry = ferrule::receipts::RetryReceiptEntry::of(client);
  if (entry) entry->set_handler(retry_receipt_handler(state));
  return state;
}

}  // namespace ferrule::retry::handling
