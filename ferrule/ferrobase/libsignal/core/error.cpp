#include "ferrule/ferrobase/libsignal/core/error.h"

#include "ferrule/ferrobase/support/debug_format.h"

#include <fmt/format.h>

#include <vector>

namespace ferrule::ferrobase::libsignal::core {

std::string_view message(CryptoProviderError e) noexcept {
  switch (e) {
    case CryptoProviderError::BadInput: return "bad key/iv/nonce size or malformed input";
    case CryptoProviderError::AuthFailed: return "authentication tag verification failed";
    case CryptoProviderError::BackendFailed: return "provider backend reported failure";
  }
  return "";
}

std::string_view debug_name(CryptoProviderError e) noexcept {
  switch (e) {
    case CryptoProviderError::BadInput: return "BadInput";
    case CryptoProviderError::AuthFailed: return "AuthFailed";
    case CryptoProviderError::BackendFailed: return "BackendFailed";
  }
  return "";
}

std::string_view name(MessageType t) noexcept {
  switch (t) {
    case MessageType::Whisper: return "Whisper";
    case MessageType::PreKey: return "PreKey";
    case MessageType::SenderKey: return "SenderKey";
    case MessageType::Plaintext: return "Plaintext";
  }
  return "";
}

std::string to_hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

// [SignalError factories]
SignalError SignalError::invalid_argument(std::string text) {
  SignalError e(SignalErrorKind::InvalidArgument);
  e.text_ = std::move(text);
  return e;
}
SignalError SignalError::invalid_state(std::string_view operation, std::string text) {
  SignalError e(SignalErrorKind::InvalidState);
  e.operation_ = std::string(operation);
  e.text_ = std::move(text);
  return e;
}
SignalError SignalError::backend(std::string_view context, std::shared_ptr<const ErrorCause> cause) {
  SignalError e(SignalErrorKind::BackendError);
  e.operation_ = std::string(context);
  e.cause_ = std::move(cause);
  return e;
}
SignalError SignalError::invalid_protobuf() { return SignalError(SignalErrorKind::InvalidProtobufEncoding); }
SignalError SignalError::too_short(std::size_t length) {
  SignalError e(SignalErrorKind::CiphertextMessageTooShort);
  e.n1_ = length;
  return e;
}
SignalError SignalError::legacy_version(std::uint8_t version) {
  SignalError e(SignalErrorKind::LegacyCiphertextVersion);
  e.n1_ = version;
  return e;
}
SignalError SignalError::unrecognized_ciphertext_version(std::uint8_t version) {
  SignalError e(SignalErrorKind::UnrecognizedCiphertextVersion);
  e.n1_ = version;
  return e;
}
SignalError SignalError::unrecognized_message_version(std::uint32_t version) {
  SignalError e(SignalErrorKind::UnrecognizedMessageVersion);
  e.n1_ = version;
  return e;
}
SignalError SignalError::fingerprint_version_mismatch(std::uint32_t theirs, std::uint32_t ours) {
  SignalError e(SignalErrorKind::FingerprintVersionMismatch);
  e.n1_ = theirs;
  e.n2_ = ours;
  return e;
}
SignalError SignalError::fingerprint_parsing() { return SignalError(SignalErrorKind::FingerprintParsingError); }
SignalError SignalError::no_key_type() { return SignalError(SignalErrorKind::NoKeyTypeIdentifier); }
SignalError SignalError::bad_key_type(std::uint8_t type) {
  SignalError e(SignalErrorKind::BadKeyType);
  e.n1_ = type;
  return e;
}
SignalError SignalError::bad_key_length(std::size_t length) {
  SignalError e(SignalErrorKind::BadKeyLength);
  e.n1_ = length;
  return e;
}
SignalError SignalError::signature_validation_failed() {
  return SignalError(SignalErrorKind::SignatureValidationFailed);
}
SignalError SignalError::key_agreement_failed(CryptoProviderError p) {
  SignalError e(SignalErrorKind::KeyAgreementFailed);
  e.provider_ = p;
  return e;
}
SignalError SignalError::untrusted_identity(const ProtocolAddress& address) {
  SignalError e(SignalErrorKind::UntrustedIdentity);
  e.address_ = address;
  return e;
}
SignalError SignalError::invalid_pre_key_id() { return SignalError(SignalErrorKind::InvalidPreKeyId); }
SignalError SignalError::invalid_signed_pre_key_id() { return SignalError(SignalErrorKind::InvalidSignedPreKeyId); }
SignalError SignalError::invalid_mac_key_length(std::size_t length) {
  SignalError e(SignalErrorKind::InvalidMacKeyLength);
  e.n1_ = length;
  return e;
}
SignalError SignalError::no_sender_key_state(std::string text) {
  SignalError e(SignalErrorKind::NoSenderKeyState);
  e.text_ = std::move(text);
  return e;
}
SignalError SignalError::session_not_found(const ProtocolAddress& address) {
  SignalError e(SignalErrorKind::SessionNotFound);
  e.address_ = address;
  return e;
}
SignalError SignalError::invalid_session(std::string_view text) {
  SignalError e(SignalErrorKind::InvalidSessionStructure);
  e.text_ = std::string(text);
  return e;
}
SignalError SignalError::invalid_sender_key_session() { return SignalError(SignalErrorKind::InvalidSenderKeySession); }
SignalError SignalError::invalid_registration_id(const ProtocolAddress& address, std::uint32_t id) {
  SignalError e(SignalErrorKind::InvalidRegistrationId);
  e.address_ = address;
  e.n1_ = id;
  return e;
}
SignalError SignalError::duplicated_message(std::uint32_t chain_index, std::uint32_t counter) {
  SignalError e(SignalErrorKind::DuplicatedMessage);
  e.n1_ = chain_index;
  e.n2_ = counter;
  return e;
}
SignalError SignalError::invalid_message(MessageType type, std::string_view text) {
  SignalError e(SignalErrorKind::InvalidMessage);
  e.message_type_ = type;
  e.text_ = std::string(text);
  return e;
}
SignalError SignalError::bad_mac(MessageType type) {
  SignalError e(SignalErrorKind::BadMac);
  e.message_type_ = type;
  return e;
}
SignalError SignalError::ffi_binding(std::string text) {
  SignalError e(SignalErrorKind::FfiBindingError);
  e.text_ = std::move(text);
  return e;
}
SignalError SignalError::application_callback(std::string_view method, std::shared_ptr<const ErrorCause> cause) {
  SignalError e(SignalErrorKind::ApplicationCallbackError);
  e.operation_ = std::string(method);
  e.cause_ = std::move(cause);
  return e;
}
SignalError SignalError::invalid_sealed_sender(std::string text) {
  SignalError e(SignalErrorKind::InvalidSealedSenderMessage);
  e.text_ = std::move(text);
  return e;
}
SignalError SignalError::unknown_sealed_sender_version(std::uint8_t version) {
  SignalError e(SignalErrorKind::UnknownSealedSenderVersion);
  e.n1_ = version;
  return e;
}
SignalError SignalError::sealed_sender_self_send() { return SignalError(SignalErrorKind::SealedSenderSelfSend); }

// [SignalError display]
std::string SignalError::message() const {
  const std::string addr = address_ ? std::string(address_->text()) : std::string();
  switch (kind_) {
    case SignalErrorKind::InvalidArgument: return fmt::format("invalid argument: {}", text_);
    case SignalErrorKind::InvalidState:
      return fmt::format("invalid state for call to {} to succeed: {}", operation_, text_);
    case SignalErrorKind::BackendError: return fmt::format("backend store error in {}", operation_);
    case SignalErrorKind::InvalidProtobufEncoding: return "protobuf encoding was invalid";
    case SignalErrorKind::CiphertextMessageTooShort:
      return fmt::format("ciphertext serialized bytes were too short <{}>", n1_);
    case SignalErrorKind::LegacyCiphertextVersion: return fmt::format("ciphertext version was too old <{}>", n1_);
    case SignalErrorKind::UnrecognizedCiphertextVersion:
      return fmt::format("ciphertext version was unrecognized <{}>", n1_);
    case SignalErrorKind::UnrecognizedMessageVersion: return fmt::format("unrecognized message version <{}>", n1_);
    case SignalErrorKind::FingerprintVersionMismatch:
      return fmt::format("fingerprint version number mismatch them {} us {}", n1_, n2_);
    case SignalErrorKind::FingerprintParsingError: return "fingerprint parsing error";
    case SignalErrorKind::NoKeyTypeIdentifier: return "no key type identifier";
    case SignalErrorKind::BadKeyType: return fmt::format("bad key type <{:#04x}>", static_cast<unsigned>(n1_));
    case SignalErrorKind::BadKeyLength: return fmt::format("bad key length <{}> for key with type <Djb>", n1_);
    case SignalErrorKind::SignatureValidationFailed: return "invalid signature detected";
    case SignalErrorKind::KeyAgreementFailed: return "the active crypto provider failed the key agreement";
    case SignalErrorKind::UntrustedIdentity: return fmt::format("untrusted identity for address {}", addr);
    case SignalErrorKind::InvalidPreKeyId: return "invalid prekey identifier";
    case SignalErrorKind::InvalidSignedPreKeyId: return "invalid signed prekey identifier";
    case SignalErrorKind::InvalidMacKeyLength: return fmt::format("invalid MAC key length <{}>", n1_);
    case SignalErrorKind::NoSenderKeyState: return fmt::format("no sender key state: {}", text_);
    case SignalErrorKind::SessionNotFound: return fmt::format("session with {} not found", addr);
    case SignalErrorKind::InvalidSessionStructure: return fmt::format("invalid session: {}", text_);
    case SignalErrorKind::InvalidSenderKeySession: return "invalid sender key session";
    case SignalErrorKind::InvalidRegistrationId:
      return fmt::format("session for {} has invalid registration ID {:X}", addr, n1_);
    case SignalErrorKind::DuplicatedMessage: return fmt::format("message with old counter {} / {}", n1_, n2_);
    case SignalErrorKind::InvalidMessage: return fmt::format("invalid {} message: {}", name(message_type_), text_);
    case SignalErrorKind::BadMac: return fmt::format("MAC verification failed for {} message", name(message_type_));
    case SignalErrorKind::FfiBindingError: return fmt::format("error while invoking an ffi callback: {}", text_);
    case SignalErrorKind::ApplicationCallbackError:
      return fmt::format("error in method call '{}': {}", operation_, cause_ ? cause_->message() : std::string());
    case SignalErrorKind::InvalidSealedSenderMessage: return fmt::format("invalid sealed sender message: {}", text_);
    case SignalErrorKind::UnknownSealedSenderVersion:
      return fmt::format("unknown sealed sender message version {}", n1_);
    case SignalErrorKind::SealedSenderSelfSend: return "self send of a sealed sender message";
  }
  return {};
}

namespace {

using ferrule::ferrobase::support::debug_quoted;

/// `Variant(a, b)`; pretty: each field on its own line, indented, with a
/// trailing comma. One field is exactly debug_tuple's form.
std::string debug_form(std::string_view variant, const std::vector<std::string>& values, bool pretty) {
  if (values.empty()) return std::string(variant);
  if (!pretty) {
    std::string joined;
    for (const auto& value : values) {
      if (!joined.empty()) joined += ", ";
      joined += value;
    }
    return ferrule::ferrobase::support::debug_tuple(variant, joined);
  }
  std::string out(variant);
  out += "(\n";
  for (const auto& value : values) out += "    " + ferrule::ferrobase::support::debug_indent(value) + ",\n";
  out += ')';
  return out;
}

}  // namespace

std::string SignalError::debug(bool pretty) const {
  static constexpr std::string_view kNames[] = {
      "InvalidArgument", "InvalidState", "BackendError", "InvalidProtobufEncoding", "CiphertextMessageTooShort",
      "LegacyCiphertextVersion", "UnrecognizedCiphertextVersion", "UnrecognizedMessageVersion",
      "FingerprintVersionMismatch", "FingerprintParsingError", "NoKeyTypeIdentifier", "BadKeyType", "BadKeyLength",
      "SignatureValidationFailed", "KeyAgreementFailed", "UntrustedIdentity", "InvalidPreKeyId",
      "InvalidSignedPreKeyId", "InvalidMacKeyLength", "NoSenderKeyState", "SessionNotFound",
      "InvalidSessionStructure", "InvalidSenderKeySession", "InvalidRegistrationId", "DuplicatedMessage",
      "InvalidMessage", "BadMac", "FfiBindingError", "ApplicationCallbackError", "InvalidSealedSenderMessage",
      "UnknownSealedSenderVersion", "SealedSenderSelfSend"};
  const std::string_view variant = kNames[static_cast<std::size_t>(kind_)];
  const std::string addr = address_ ? debug_quoted(address_->text()) : std::string();
  std::vector<std::string> v;
  switch (kind_) {
    case SignalErrorKind::InvalidArgument:
    case SignalErrorKind::NoSenderKeyState:
    case SignalErrorKind::FfiBindingError:
    case SignalErrorKind::InvalidSealedSenderMessage: v = {debug_quoted(text_)}; break;
    case SignalErrorKind::InvalidState: v = {debug_quoted(operation_), debug_quoted(text_)}; break;
    case SignalErrorKind::BackendError:
    case SignalErrorKind::ApplicationCallbackError:
      v = {debug_quoted(operation_), cause_ ? debug_quoted(cause_->message()) : std::string("None")};
      break;
    case SignalErrorKind::CiphertextMessageTooShort:
    case SignalErrorKind::LegacyCiphertextVersion:
    case SignalErrorKind::UnrecognizedCiphertextVersion:
    case SignalErrorKind::UnrecognizedMessageVersion:
    case SignalErrorKind::BadKeyType:
    case SignalErrorKind::InvalidMacKeyLength:
    case SignalErrorKind::UnknownSealedSenderVersion: v = {fmt::format("{}", n1_)}; break;
    case SignalErrorKind::BadKeyLength: v = {"Djb", fmt::format("{}", n1_)}; break;
    case SignalErrorKind::FingerprintVersionMismatch:
    case SignalErrorKind::DuplicatedMessage: v = {fmt::format("{}", n1_), fmt::format("{}", n2_)}; break;
    case SignalErrorKind::KeyAgreementFailed: v = {std::string(debug_name(provider_))}; break;
    case SignalErrorKind::UntrustedIdentity:
    case SignalErrorKind::SessionNotFound: v = {addr}; break;
    case SignalErrorKind::InvalidRegistrationId: v = {addr, fmt::format("{}", n1_)}; break;
    case SignalErrorKind::InvalidSessionStructure: v = {debug_quoted(text_)}; break;
    case SignalErrorKind::InvalidMessage: v = {std::string(name(message_type_)), debug_quoted(text_)}; break;
    case SignalErrorKind::BadMac: v = {std::string(name(message_type_))}; break;
    default: break;
  }
  return debug_form(variant, v, pretty);
}

// [crypto-layer errors]
CryptoError CryptoError::unknown_algorithm(std::string_view kind, std::string_view name) {
  CryptoError e;
  e.kind = Kind::UnknownAlgorithm;
  e.algorithm_kind = std::string(kind);
  e.name = std::string(name);
  return e;
}

std::string CryptoError::message() const {
  switch (kind) {
    case Kind::UnknownAlgorithm: return debug_quoted(fmt::format("unknown {} algorithm {}", algorithm_kind, name));
    case Kind::InvalidKeySize: return "invalid key size";
    case Kind::InvalidNonceSize: return "invalid nonce size";
    case Kind::InvalidInputSize: return "invalid input size";
    case Kind::InvalidTag: return "invalid authentication tag";
    case Kind::OutputBufferTooSmall:
      return fmt::format("output buffer too small: required {} bytes, provided {}", required, provided);
  }
  return {};
}

std::string CryptoError::debug(bool pretty) const {
  switch (kind) {
    case Kind::UnknownAlgorithm:
      return debug_form("UnknownAlgorithm", {debug_quoted(algorithm_kind), debug_quoted(name)}, pretty);
    case Kind::InvalidKeySize: return "InvalidKeySize";
    case Kind::InvalidNonceSize: return "InvalidNonceSize";
    case Kind::InvalidInputSize: return "InvalidInputSize";
    case Kind::InvalidTag: return "InvalidTag";
    case Kind::OutputBufferTooSmall:
      if (pretty)
        return fmt::format("OutputBufferTooSmall {{\n    required: {},\n    provided: {},\n}}", required, provided);
      return fmt::format("OutputBufferTooSmall {{ required: {}, provided: {} }}", required, provided);
  }
  return {};
}

std::string CurveKeyError::message() const {
  switch (kind) {
    case Kind::NoKeyTypeIdentifier: return "no key type identifier";
    case Kind::BadKeyType: return fmt::format("bad key type <{:#04x}>", type);
    case Kind::BadKeyLength: return fmt::format("bad key length <{}> for key with type <Djb>", length);
    case Kind::AgreementFailed: return "the active crypto provider failed the key agreement";
  }
  return {};
}

std::string CurveKeyError::debug(bool pretty) const {
  switch (kind) {
    case Kind::NoKeyTypeIdentifier: return "NoKeyTypeIdentifier";
    case Kind::BadKeyType: return debug_form("BadKeyType", {fmt::format("{}", type)}, pretty);
    case Kind::BadKeyLength: return debug_form("BadKeyLength", {"Djb", fmt::format("{}", length)}, pretty);
    case Kind::AgreementFailed: return "AgreementFailed";
  }
  return {};
}

std::string DecryptionError::message() const {
  if (kind == Kind::BadKeyOrIv) return "The key or IV is the wrong length.";
  return "These cases should not be distinguished; message corruption can cause either problem.";
}

std::string DecryptionError::debug(bool pretty) const {
  if (kind == Kind::BadKeyOrIv) return "BadKeyOrIv";
  return debug_form("BadCiphertext", {debug_quoted(detail)}, pretty);
}

std::string InvalidSessionError::debug() const {
  return ferrule::ferrobase::support::debug_tuple("InvalidSessionError", text);
}

}  // namespace ferrule::ferrobase::libsignal::core
