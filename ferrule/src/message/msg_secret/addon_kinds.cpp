#include "ferrule/src/message/msg_secret/addon_kinds.h"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/src/message/addons/addon_payloads.h"

namespace ferrule::message::msg_secret {

namespace {

namespace addons = ferrule::message::addons;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<AddonKind> kind_of_secret_type(int type) {
  switch (type) {
    case ferroschema::EVENT_EDIT:
      return AddonKind::EventEdit;
    case ferroschema::MESSAGE_EDIT:
      return AddonKind::MessageEdit;
    case ferroschema::POLL_EDIT:
      return AddonKind::PollEdit;
    case ferroschema::POLL_ADD_OPTION:
      return AddonKind::PollAddOption;
    default:
      return std::nullopt;
  }
}

/// The three carriers share their first three fields.
template <class Carrier>
std::optional<AddonTarget> checked_target(AddonKind kind, const Carrier& carrier) {
  const bool has_key = carrier.has_target_message_key();
  const bool has_payload = carrier.has_enc_payload();
  const bool iv_ok = carrier.has_enc_iv() && carrier.enc_iv().size() == addons::kIvSize;
  if (!has_key || !has_payload || !iv_ok) {
    std::string text = fmt::format("secret_encrypted_message {} malformed: target_id=", debug_name(kind));
    if (has_key && carrier.target_message_key().has_id()) text += carrier.target_message_key().id();
    text += fmt::format(" has_payload={}", has_payload);
    text += " iv_len=";
    if (carrier.has_enc_iv()) text += std::to_string(carrier.enc_iv().size());
    text += " (expected 12)";
    ferrule::ferrobase::support::logger_for("ferrule::features::message_edit")->warn("{}", text);
    return std::nullopt;
  }
  return AddonTarget{kind, &carrier.target_message_key(), bytes_of(carrier.enc_payload()), bytes_of(carrier.enc_iv())};
}

}  // namespace

addons::AddonUseCase use_case_of(AddonKind kind) noexcept {
  switch (kind) {
    case AddonKind::EventEdit:
      return addons::AddonUseCase::EventEdit;
    case AddonKind::MessageEdit:
      return addons::AddonUseCase::MessageEdit;
    case AddonKind::PollEdit:
      return addons::AddonUseCase::PollEdit;
    case AddonKind::PollAddOption:
      return addons::AddonUseCase::PollAddOption;
    case AddonKind::EncReaction:
      return addons::AddonUseCase::EncReaction;
    case AddonKind::EncComment:
      return addons::AddonUseCase::EncComment;
  }
  return addons::AddonUseCase::EncReaction;
}

std::optional<AddonTarget> target_of(const ferroschema::Message& message) {
  if (message.has_secret_encrypted_message()) {
    const auto& carrier = message.secret_encrypted_message();
    if (!carrier.has_secret_enc_type()) return std::nullopt;
    const auto kind = kind_of_secret_type(carrier.secret_enc_type());
    if (!kind) return std::nullopt;
    return checked_target(*kind, carrier);
  }
  if (message.has_enc_reaction_message()) return checked_target(AddonKind::EncReaction, message.enc_reaction_message());
  if (message.has_enc_comment_message()) return checked_target(AddonKind::EncComment, message.enc_comment_message());
  return std::nullopt;
}

addons::AddonResult<void> decrypt_addon_kind(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
                                             std::span<const std::uint8_t> secret, AddonKind kind,
                                             std::string_view target_id,
                                             const ferrule::ferrobase::binary::Jid& parent_author,
                                             const ferrule::ferrobase::binary::Jid& addon_author,
                                             ferroschema::Message& out) {
  const std::string parent_text = parent_author.to_bare_string();
  const std::string addon_text = addon_author.to_bare_string();
  out.Clear();
  if (kind == AddonKind::EncReaction) {
    // The reaction helper's own IV check would read "Invalid IV size"; every
    // add-on kind reports its IV the same way.
    if (iv.size() != addons::kIvSize) {
      return std::unexpected(addons::AddonError{
          addons::AddonError::Kind::InvalidSecretEncryptedIv,
          fmt::format("Invalid secret-encrypted IV length: expected {}, got {}", addons::kIvSize, iv.size())});
    }
    const addons::AddonContext context{target_id, parent_text, addon_text, addons::AddonUseCase::EncReaction};
    auto plaintext = addons::open_addon(payload, iv, secret, context);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    ferroschema::ReactionMessage reaction;
    const auto parsed = ferroschema::decode_checked(std::span<const std::uint8_t>(*plaintext), reaction);
    addons::wipe_bytes(*plaintext);
    if (!parsed) {
      return std::unexpected(addons::AddonError{
          addons::AddonError::Kind::InnerMessageDecode,
          "Failed to decode inner secret-encrypted Message: " + parsed.error().message()});
    }
    *out.mutable_reaction_message() = std::move(reaction);
    return {};
  }
  return addons::decrypt_addon(payload, iv, secret, use_case_of(kind), target_id, parent_text, addon_text, out);
}

std::optional<ferroschema::Message> normalize_edit(ferroschema::Message decrypted) {
  if (!decrypted.has_protocol_message() || !decrypted.protocol_message().has_edited_message()) return std::nullopt;
  ferroschema::ProtocolMessage* source = decrypted.mutable_protocol_message();
  ferroschema::Message out;
  ferroschema::ProtocolMessage* edit = out.mutable_protocol_message();
  if (source->has_key()) *edit->mutable_key() = std::move(*source->mutable_key());
  edit->set_type(ferroschema::ProtocolMessage::MESSAGE_EDIT);
  *edit->mutable_edited_message() = std::move(*source->mutable_edited_message());
  if (source->has_timestamp_ms()) edit->set_timestamp_ms(source->timestamp_ms());
  return out;
}

}  // namespace ferrule::message::msg_secret
