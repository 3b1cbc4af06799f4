// dm_envelope.cpp - the two plaintexts of a one-to-one send, their
// encryption for the recipient's and the own devices, and the stanza.
#include "ferrule/src/send/direct/dm_envelope.h"

#include <span>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferrobase/src/messages/peer_plaintexts.h"
#include "ferrule/ferrobase/noise/src/padding.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/message/reporting/reporting_token.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/encrypt/pairwise.h"

namespace ferrule::send::direct {
namespace {

namespace messages = ferrule::ferrobase::messages;
namespace padding = ferrule::ferrobase::noise::padding;
namespace reporting = ferrule::message::reporting;
using ferrule::ferrobase::binary::AttrValue;
using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::NodeContent;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using ferrule::request::RecipientDeviceError;

void push_attr(Node& node, std::string_view key, AttrValue value) {
  node.attrs.push_back(CompactText(key), std::move(value));
}

/// The alternates of devices [from, to) when the targets hold one per device.
std::optional<std::vector<Jid>> alternates_part(const std::shared_ptr<const ferrule::send::SessionTargets>& targets,
                                                std::size_t device_count, std::size_t from, std::size_t to) {
  if (!targets || targets->alternates.size() != device_count) return std::nullopt;
  return std::vector<Jid>(targets->alternates.begin() + static_cast<std::ptrdiff_t>(from),
                          targets->alternates.begin() + static_cast<std::ptrdiff_t>(to));
}

bool same_user(const Jid& a, const std::optional<Jid>& b) { return b && a.user == b->user; }

}  // namespace

Task<SendResult<DmEnvelope>> encrypt_dm(DmEnvelopeRequest request, const ferroschema::Message& message,
                                        ferrule::ferrobase::runtime::AsyncRuntime& runtime,
                                        ferrule::send::encrypt::EncryptResolver& resolver,
                                        ferrule::send::encrypt::SignalStores stores) {
  static const ferrule::send::ResolvedDevices kNoDevices({}, 0);
  const ferrule::send::ResolvedDevices& set = request.devices ? *request.devices : kNoDevices;
  const std::vector<Jid>& all = set.devices();
  const std::size_t own_start = set.recipient_count();
  const Jid& to = request.to;

  // 1-2. The message bytes and the reporting token.
  const bool own_context = message.has_message_context_info();
  std::optional<std::span<const std::uint8_t>> existing_secret;
  if (own_context && message.message_context_info().has_message_secret()) {
    const std::string& secret = message.message_context_info().message_secret();
    existing_secret = std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
  }
  Bytes encoded;
  std::optional<reporting::ReportingToken> token;
  if (own_context) {
    token = reporting::for_message(message, request.id, request.own_pn, to, existing_secret);
  } else {
    if (request.encoded) {
      encoded = std::move(*request.encoded);
    } else {
      const std::string bytes = ferroschema::encode_message(message);
      encoded.assign(bytes.begin(), bytes.end());
    }
    token = reporting::generate(message, encoded, request.id, request.own_pn, to, existing_secret);
  }
  std::optional<ferroschema::MessageContextInfo> reporting_context;
  if (token) {
    reporting_context.emplace();
    reporting_context->set_message_secret(std::string(token->secret.begin(), token->secret.end()));
    reporting_context->set_reporting_token_version(static_cast<std::int32_t>(reporting::kReportingTokenVersion));
  }
  const ferroschema::MessageContextInfo* context = reporting_context ? &*reporting_context : nullptr;

  // 3-4. The plaintexts.
  const bool has_own = own_start < all.size();
  Bytes recipient_plaintext;
  Bytes own_plaintext;
  if (own_context) {
    auto both = messages::merge_context_info(message, context, to);
    recipient_plaintext = std::move(both.recipient);
    own_plaintext = std::move(both.own_devices);
  } else {
    recipient_plaintext = padding::pad_raw_with_context(encoded, context);
    if (has_own) own_plaintext = padding::pad_raw_with_context(messages::device_sent_wrapper(to, encoded), context);
  }

  // 5-8.
  DmEnvelope envelope;
  envelope.phash = set.phash();
  std::vector<Node> to_nodes;
  to_nodes.reserve(all.size());
  const bool hide = messages::decrypt_fail_hidden(request.edit, message);
  const auto media = messages::media_type_attr(message);
  bool pre_key = false;

  // 9. The recipient's devices.
  envelope.delivery.recipient_device_count = own_start;
  if (own_start == 0) {
    if (!(to.user == request.own_pn.user || same_user(to, request.own_lid))) {
      co_return std::unexpected(GeneralError::from(RecipientDeviceError::unresolved()));
    }
  } else {
    std::vector<Jid> recipients(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(own_start));
    auto encrypting = ferrule::send::encrypt::encrypt_for_devices(
        media, alternates_part(request.targets, all.size(), 0, own_start), runtime, resolver, std::move(recipients),
        std::move(recipient_plaintext), stores, to_nodes, hide);
    auto outcome = co_await std::move(encrypting);
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    envelope.devices_without_ciphertext = std::move(outcome->missing_devices);
    envelope.delivery.encrypted_count = outcome->element_count;
    envelope.delivery.primary_skipped = outcome->primary_missing;
    envelope.delivery.prekeys_refused = outcome->flag_406;
    pre_key = outcome->pre_key;
    if (to_nodes.empty()) {
      GeneralError source = outcome->first_error ? std::move(*outcome->first_error)
                                                 : GeneralError::msg(std::string(kNoCiphertextText));
      co_return std::unexpected(
          GeneralError::from(RecipientDeviceError::encryption_failed(own_start, std::move(source))));
    }
  }

  // 10. The own other devices.
  if (has_own) {
    std::vector<Jid> own(all.begin() + static_cast<std::ptrdiff_t>(own_start), all.end());
    auto encrypting = ferrule::send::encrypt::encrypt_for_devices(
        media, alternates_part(request.targets, all.size(), own_start, all.size()), runtime, resolver,
        std::move(own), std::move(own_plaintext), stores, to_nodes, hide);
    auto outcome = co_await std::move(encrypting);
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    envelope.devices_without_ciphertext.insert(envelope.devices_without_ciphertext.end(),
                                               std::make_move_iterator(outcome->missing_devices.begin()),
                                               std::make_move_iterator(outcome->missing_devices.end()));
    pre_key = pre_key || outcome->pre_key;
  }

  // 11.
  if (to_nodes.empty() && !all.empty()) {
    co_return std::unexpected(GeneralError::msg(fmt::format("encryption failed for all {} own device(s)", all.size())));
  }

  // 12. The stanza.
  std::vector<Node> children;
  children.reserve(request.extra_nodes.size() + 3);
  Node participants(CompactText("participants"));
  participants.content = NodeContent(std::move(to_nodes));
  children.push_back(std::move(participants));
  if (pre_key) {
    // Without a signed identity the child is left out; the stanza goes
    // out all the same.
    auto identity = messages::device_identity_bytes(true, request.account.get());
    if (identity && identity->has_value()) {
      Node device_identity(CompactText("device-identity"));
      device_identity.content = NodeContent(std::move(**identity));
      children.push_back(std::move(device_identity));
    }
  }
  if (token) {
    children.push_back(reporting::build_node(*token));
    envelope.message_secret = token->secret;
  }
  for (auto& extra : request.extra_nodes) children.push_back(std::move(extra));

  Node node(CompactText("message"));
  push_attr(node, "to", AttrValue(to));
  push_attr(node, "id", AttrValue(CompactText(request.id)));
  push_attr(node, "type", AttrValue(CompactText(messages::type_attr(message))));
  if (request.edit) {
    if (const auto value = request.edit->value()) push_attr(node, "edit", AttrValue(CompactText(*value)));
  }
  node.content = NodeContent(std::move(children));
  envelope.stanza = std::move(node);
  co_return envelope;
}

}  // namespace ferrule::send::direct
