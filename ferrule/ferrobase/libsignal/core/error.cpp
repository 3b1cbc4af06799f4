#include "ferrule/ferrobase/libsignal/core/error.h"

#include "ferrule/ferrobase/support/debug_format.h"

#include <fmt/format.h>

#include <initializer_list>

namespace ferrule::ferrobase::libsignal::core {

std::string_view name(MessageType t) noexcept {
  switch (t) {
    case MessageType::Whisper: return "Whisper";
    case MessageType::PreKey: return "PreKey";
    case MessageType::SenderKey: return "SenderKey";
    case MessageType::Plaintext: return "Plaintext";
  }
  return "";
}

std::string_view name(KeyType t) noexcept {
  switch (t) {
    case KeyType::Djb: return "Djb";
  }
  return "Djb";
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
SignalError SignalError::backend(std::string_view context, BoxedError cause) {
  SignalError e(SignalErrorKind::BackendError);
  e.operation_ = std::string(context);
  e.owned_ = std::move(cause);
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
SignalError SignalError::bad_key_length(std::size_t length, KeyType type) {
  SignalError e(SignalErrorKind::BadKeyLength);
  e.key_type_ = type;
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
SignalError SignalError::application_callback(std::string_view method, BoxedError cause) {
  SignalError e(SignalErrorKind::ApplicationCallbackError);
  e.operation_ = std::string(method);
  e.owned_ = std::move(cause);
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
    case SignalErrorKind::BadKeyLength:
      return fmt::format("bad key length <{}> for key with type <{}>", n1_, name(key_type_));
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
      return fmt::format("error in method call '{}': {}", operation_, owned_ ? owned_->to_string() : std::string());
    case SignalErrorKind::InvalidSealedSenderMessage: return fmt::format("invalid sealed sender message: {}", text_);
    case SignalErrorKind::UnknownSealedSenderVersion:
      return fmt::format("unknown sealed sender message version {}", n1_);
    case SignalErrorKind::SealedSenderSelfSend: return "self send of a sealed sender message";
  }
  return {};
}

namespace {

using ferrule::ferrobase::support::debug_number;
using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::DebugStruct;
using ferrule::ferrobase::support::DebugTuple;
using ferrule::ferrobase::support::ErrorObject;

/// `Variant(a, b)`, or the bare name without values.
std::string debug_form(std::string_view variant, std::initializer_list<std::string> values, bool pretty) {
  DebugTuple tuple(variant, pretty);
  for (const auto& value : values) tuple.field(value);
  return tuple.finish();
}

}  // namespace

const ErrorObject* SignalError::cause() const noexcept {
  switch (kind_) {
    case SignalErrorKind::BackendError:
    case SignalErrorKind::ApplicationCallbackError: return owned_.get();
    case SignalErrorKind::KeyAgreementFailed: return &provider_.as_error();
    default: return nullptr;
  }
}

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
  const std::string addr = address_ ? address_->debug(pretty) : std::string("None");
  switch (kind_) {
    case SignalErrorKind::InvalidArgument:
    case SignalErrorKind::NoSenderKeyState:
    case SignalErrorKind::FfiBindingError:
    case SignalErrorKind::InvalidSessionStructure:
    case SignalErrorKind::InvalidSealedSenderMessage: return debug_form(variant, {debug_quoted(text_)}, pretty);
    case SignalErrorKind::InvalidState:
      return debug_form(variant, {debug_quoted(operation_), debug_quoted(text_)}, pretty);
    case SignalErrorKind::BackendError:
    case SignalErrorKind::ApplicationCallbackError:
      return debug_form(variant, {debug_quoted(operation_), owned_ ? owned_->debug_string(pretty) : std::string("None")},
                        pretty);
    case SignalErrorKind::CiphertextMessageTooShort:
    case SignalErrorKind::LegacyCiphertextVersion:
    case SignalErrorKind::UnrecognizedCiphertextVersion:
    case SignalErrorKind::UnrecognizedMessageVersion:
    case SignalErrorKind::BadKeyType:
    case SignalErrorKind::InvalidMacKeyLength:
    case SignalErrorKind::UnknownSealedSenderVersion: return debug_form(variant, {debug_number(n1_)}, pretty);
    case SignalErrorKind::BadKeyLength:
      return debug_form(variant, {std::string(name(key_type_)), debug_number(n1_)}, pretty);
    case SignalErrorKind::FingerprintVersionMismatch:
    case SignalErrorKind::DuplicatedMessage: return debug_form(variant, {debug_number(n1_), debug_number(n2_)}, pretty);
    case SignalErrorKind::KeyAgreementFailed: return debug_form(variant, {provider_.debug()}, pretty);
    case SignalErrorKind::UntrustedIdentity:
    case SignalErrorKind::SessionNotFound: return debug_form(variant, {addr}, pretty);
    case SignalErrorKind::InvalidRegistrationId: return debug_form(variant, {addr, debug_number(n1_)}, pretty);
    case SignalErrorKind::InvalidMessage:
      return debug_form(variant, {std::string(name(message_type_)), debug_quoted(text_)}, pretty);
    case SignalErrorKind::BadMac: return debug_form(variant, {std::string(name(message_type_))}, pretty);
    default: return std::string(variant);
  }
}

// [crypto-layer errors]
CipherError CipherError::unknown_algorithm(std::string_view kind, std::string_view name) {
  CipherError e;
  e.kind = Kind::UnknownAlgorithm;
  e.algorithm_kind = std::string(kind);
  e.name = std::string(name);
  return e;
}

CipherError CipherError::output_buffer_too_small(std::size_t required, std::size_t provided) {
  CipherError e;
  e.kind = Kind::OutputBufferTooSmall;
  e.required = required;
  e.provided = provided;
  return e;
}

std::string CipherError::message() const {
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

std::string CipherError::debug(bool pretty) const {
  switch (kind) {
    case Kind::UnknownAlgorithm:
      return debug_form("UnknownAlgorithm", {debug_quoted(algorithm_kind), debug_quoted(name)}, pretty);
    case Kind::InvalidKeySize: return "InvalidKeySize";
    case Kind::InvalidNonceSize: return "InvalidNonceSize";
    case Kind::InvalidInputSize: return "InvalidInputSize";
    case Kind::InvalidTag: return "InvalidTag";
    case Kind::OutputBufferTooSmall:
      return DebugStruct("OutputBufferTooSmall", pretty)
          .field("required", debug_number(required))
          .field("provided", debug_number(provided))
          .finish();
  }
  return {};
}

CurveKeyError CurveKeyError::no_key_type_identifier() { return CurveKeyError{}; }

CurveKeyError CurveKeyError::bad_key_type(std::uint8_t type) {
  CurveKeyError e;
  e.kind = Kind::BadKeyType;
  e.type = type;
  return e;
}

CurveKeyError CurveKeyError::bad_key_length(KeyType key_type, std::size_t length) {
  CurveKeyError e;
  e.kind = Kind::BadKeyLength;
  e.key_type = key_type;
  e.length = length;
  return e;
}

CurveKeyError CurveKeyError::agreement_failed(CryptoFailure failure) {
  CurveKeyError e;
  e.kind = Kind::AgreementFailed;
  e.failure = failure;
  return e;
}

std::string CurveKeyError::message() const {
  switch (kind) {
    case Kind::NoKeyTypeIdentifier: return "no key type identifier";
    case Kind::BadKeyType: return fmt::format("bad key type <{:#04x}>", type);
    case Kind::BadKeyLength: return fmt::format("bad key length <{}> for key with type <{}>", length, name(key_type));
    case Kind::AgreementFailed: return "the active crypto provider failed the key agreement";
  }
  return {};
}

std::string CurveKeyError::debug(bool pretty) const {
  switch (kind) {
    case Kind::NoKeyTypeIdentifier: return "NoKeyTypeIdentifier";
    case Kind::BadKeyType: return debug_form("BadKeyType", {debug_number(type)}, pretty);
    case Kind::BadKeyLength: return debug_form("BadKeyLength", {std::string(name(key_type)), debug_number(length)}, pretty);
    case Kind::AgreementFailed: return debug_form("AgreementFailed", {failure.debug()}, pretty);
  }
  return {};
}

const ErrorObject* CurveKeyError::cause() const noexcept {
  return kind == Kind::AgreementFailed ? &failure.as_error() : nullptr;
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
  return ferrule::ferrobase::support::debug_tuple("InvalidSessionError", debug_quoted(text));
}

}  // namespace ferrule::ferrobase::libsignal::core
