// retry_receipt.cpp - building and sending a retry receipt.
#include "ferrule/src/retry/retry_receipt.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/prekeys/retry_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/message/bot_jid.h"
#include "ferrule/src/prekeys/retry_prekey.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::retry {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;

std::shared_ptr<spdlog::logger> log() { return ferrule::ferrobase::support::logger_for("ferrule::retry"); }

std::string shown(const Jid& jid) { return ferrule::handlers::redacted_id(jid.to_string()); }

bool same_user(const Jid& jid, const std::optional<Jid>& own) { return own && jid.user.view() == own->user.view(); }

Node bytes_child(std::string_view tag, std::vector<std::uint8_t> bytes) {
  return NodeBuilder(tag).bytes(std::move(bytes)).build();
}

}  // namespace

std::string_view retry_reason_name(RetryReason reason) noexcept {
  static constexpr std::array<std::string_view, 14> kNames = {
      "UnknownError",   "NoSession",      "InvalidKey",    "InvalidKeyId",
      "InvalidMessage", "InvalidSignature", "FutureMessage", "BadMac",
      "InvalidSession", "InvalidMsgKey",  "BadBroadcastEphemeralSetting", "UnknownCompanionNoPrekey",
      "AdvFailure",     "StatusRevokeDelay"};
  const auto index = static_cast<std::size_t>(reason);
  return index < kNames.size() ? kNames[index] : std::string_view("UnknownError");
}

bool is_hosted_target(const Jid& target) noexcept {
  return target.device == 99 || target.server == JidServer::Hosted || target.server == JidServer::HostedLid;
}

Task<std::expected<RetryOutcome, GeneralError>> send_retry_receipt(std::shared_ptr<ferrule::client::Client> client,
                                                                   RetryMessage message, std::uint8_t count,
                                                                   RetryReason reason, RetryOptions options,
                                                                   ferrule::prekeys::PrekeySettings settings) {
  if (ferrule::message::is_bot_jid(message.sender) && !ferrule::message::is_bot_jid(message.chat)) {
    log()->debug("Skipping retry receipt for message {} from bot {} in non-bot chat {}", message.id,
                 shown(message.sender), shown(message.chat));
    co_return RetryOutcome{};
  }
  log()->debug("Sending retry receipt #{} for message {} in chat {} from {} (reason: {})", count, message.id,
               shown(message.chat), shown(message.sender), retry_reason_name(reason));
  const auto& pm = client->persistence();
  if (!pm) co_return std::unexpected(GeneralError::msg("the client has no device record"));
  const auto device = pm->device_snapshot();

  auto retry = NodeBuilder("retry")
                   .attr("v", "1")
                   .attr("id", message.id)
                   .attr_string("t", std::to_string(message.timestamp))
                   .attr_string("count", std::to_string(count));
  if (reason != RetryReason::UnknownError) {
    retry = std::move(retry).attr_string("error", std::to_string(static_cast<unsigned>(reason)));
  }
  std::vector<Node> children;
  children.push_back(std::move(retry).build());
  const std::uint32_t registration = device->registration_id;
  children.push_back(bytes_child("registration", {static_cast<std::uint8_t>(registration >> 24),
                                                  static_cast<std::uint8_t>(registration >> 16),
                                                  static_cast<std::uint8_t>(registration >> 8),
                                                  static_cast<std::uint8_t>(registration)}));

  const Jid target = message.is_group ? message.chat : message.sender;
  const bool with_keys = options.force_keys || is_hosted_target(target) || count >= 2;
  if (with_keys) {
    if (!device->account) {
      co_return std::unexpected(GeneralError::msg("Missing device account info for retry receipt"));
    }
    std::string identity;
    if (!device->account->SerializeToString(&identity)) {
      co_return std::unexpected(GeneralError::msg("Missing device account info for retry receipt"));
    }
    // Takes and releases the pre-key lock itself, before the send.
    auto taking = ferrule::prekeys::take_retry_prekey(client, std::move(settings));
    auto taken = co_await std::move(taking);
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    const std::vector<std::uint8_t> identity_bytes(identity.begin(), identity.end());
    auto keys = ferrule::ferrobase::iq::prekeys::retry_receipt::build_keys_node(
        device->identity_key.public_key, taken->id, taken->pair.public_key, device->signed_pre_key_id,
        device->signed_pre_key.public_key, device->signed_pre_key_signature, identity_bytes);
    if (!keys) co_return std::unexpected(GeneralError::msg(keys.error().message()));
    children.push_back(std::move(*keys));
  }

  auto receipt = NodeBuilder("receipt").attr_jid("to", target).attr("id", message.id).attr("type", "retry");
  if (message.is_group) {
    receipt = std::move(receipt).attr_jid("participant", message.sender);
  } else if (same_user(message.sender, device->pn) || same_user(message.sender, device->lid)) {
    if (!message.has_recipient_record) {
      receipt = std::move(receipt).attr("category", "peer");
    } else {
      receipt = std::move(receipt).attr_jid("recipient", message.recipient ? *message.recipient : message.chat);
    }
  }

  if (!options.skip_meta) {
    namespace ab = ferrule::ferrobase::store::ab_props::keys;
    auto bitmask_read = client->ab_prop_flag(ab::kReceiptModeBitmask);
    const auto bitmask = co_await std::move(bitmask_read);
    if (bitmask.value_or(false)) {
      auto hid_read = client->ab_prop_flag(ab::kHidFailedDecryptInReceipts);
      const auto hid = co_await std::move(hid_read);
      if (hid.value_or(false)) children.push_back(NodeBuilder("meta").attr("mode", "4").build());
    }
  }

  auto stanza = std::move(receipt).children(std::move(children)).build();
  auto send = client->send_stanza(std::move(stanza));
  auto sent = co_await std::move(send);
  if (!sent) co_return std::unexpected(GeneralError::from(std::move(sent.error())));
  co_return RetryOutcome{.sent = true, .keys_included = with_keys};
}

}  // namespace ferrule::retry
