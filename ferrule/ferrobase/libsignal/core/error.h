// error.h - the errors of the Signal engine and their display texts.
//
// `SignalError` is the error of the engine's public operations; the crypto
// layer has its own small types. Every type has a display text (message())
// and a debug form (debug()); the texts are part of the system's behaviour.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_ERROR_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_ERROR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/protocol_address.h"

namespace ferrule::ferrobase::libsignal::core {

/// Errors of the crypto provider; the value is the code kept by some callers.
enum class CryptoProviderError : std::uint8_t { BadInput = 0, AuthFailed = 1, BackendFailed = 2 };
[[nodiscard]] std::string_view message(CryptoProviderError e) noexcept;
[[nodiscard]] std::string_view debug_name(CryptoProviderError e) noexcept;

/// Message types as the engine names them in texts.
enum class MessageType : std::uint8_t { Whisper = 2, PreKey = 3, SenderKey = 7, Plaintext = 8 };
[[nodiscard]] std::string_view name(MessageType t) noexcept;

/// Any error object with a display text, kept as the cause of another error.
struct ErrorCause {
  virtual ~ErrorCause() = default;
  [[nodiscard]] virtual std::string message() const = 0;
};

/// A cause that is just a text.
struct TextCause final : ErrorCause {
  explicit TextCause(std::string t) : text(std::move(t)) {}
  [[nodiscard]] std::string message() const override { return text; }
  std::string text;
};

enum class SignalErrorKind : std::uint8_t {
  InvalidArgument = 0,
  InvalidState,
  BackendError,
  InvalidProtobufEncoding,
  CiphertextMessageTooShort,
  LegacyCiphertextVersion,
  UnrecognizedCiphertextVersion,
  UnrecognizedMessageVersion,
  FingerprintVersionMismatch,
  FingerprintParsingError,
  NoKeyTypeIdentifier,
  BadKeyType,
  BadKeyLength,
  SignatureValidationFailed,
  KeyAgreementFailed,
  UntrustedIdentity,
  InvalidPreKeyId,
  InvalidSignedPreKeyId,
  InvalidMacKeyLength,
  NoSenderKeyState,
  SessionNotFound,
  InvalidSessionStructure,
  InvalidSenderKeySession,
  InvalidRegistrationId,
  DuplicatedMessage,
  InvalidMessage,
  BadMac,
  FfiBindingError,
  ApplicationCallbackError,
  InvalidSealedSenderMessage,
  UnknownSealedSenderVersion,
  SealedSenderSelfSend,
};

/// The error of the engine's operations. Build one with the named factories.
class SignalError {
 public:
  static SignalError invalid_argument(std::string text);
  static SignalError invalid_state(std::string_view operation, std::string text);
  static SignalError backend(std::string_view context, std::shared_ptr<const ErrorCause> cause);
  static SignalError invalid_protobuf();
  static SignalError too_short(std::size_t length);
  static SignalError legacy_version(std::uint8_t version);
  static SignalError unrecognized_ciphertext_version(std::uint8_t version);
  static SignalError unrecognized_message_version(std::uint32_t version);
  static SignalError fingerprint_version_mismatch(std::uint32_t theirs, std::uint32_t ours);
  static SignalError fingerprint_parsing();
  static SignalError no_key_type();
  static SignalError bad_key_type(std::uint8_t type);
  static SignalError bad_key_length(std::size_t length);
  static SignalError signature_validation_failed();
  static SignalError key_agreement_failed(CryptoProviderError e);
  static SignalError untrusted_identity(const ProtocolAddress& address);
  static SignalError invalid_pre_key_id();
  static SignalError invalid_signed_pre_key_id();
  static SignalError invalid_mac_key_length(std::size_t length);
  static SignalError no_sender_key_state(std::string text);
  static SignalError session_not_found(const ProtocolAddress& address);
  static SignalError invalid_session(std::string_view text);
  static SignalError invalid_sender_key_session();
  static SignalError invalid_registration_id(const ProtocolAddress& address, std::uint32_t id);
  static SignalError duplicated_message(std::uint32_t chain_index, std::uint32_t counter);
  static SignalError invalid_message(MessageType type, std::string_view text);
  static SignalError bad_mac(MessageType type);
  static SignalError ffi_binding(std::string text);
  static SignalError application_callback(std::string_view method, std::shared_ptr<const ErrorCause> cause);
  static SignalError invalid_sealed_sender(std::string text);
  static SignalError unknown_sealed_sender_version(std::uint8_t version);
  static SignalError sealed_sender_self_send();

  [[nodiscard]] SignalErrorKind kind() const noexcept { return kind_; }
  /// The fixed display text.
  [[nodiscard]] std::string message() const;
  /// Variant name with its carried values; `pretty` puts each on its own line.
  [[nodiscard]] std::string debug(bool pretty = false) const;

  /// The carried text (message, static text or operation message).
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  /// The operation, context or method name where the variant carries one.
  [[nodiscard]] const std::string& operation() const noexcept { return operation_; }
  [[nodiscard]] std::uint64_t first_number() const noexcept { return n1_; }
  [[nodiscard]] std::uint64_t second_number() const noexcept { return n2_; }
  [[nodiscard]] const std::optional<ProtocolAddress>& address() const noexcept { return address_; }
  [[nodiscard]] MessageType message_type() const noexcept { return message_type_; }
  [[nodiscard]] CryptoProviderError provider_error() const noexcept { return provider_; }
  [[nodiscard]] const std::shared_ptr<const ErrorCause>& cause() const noexcept { return cause_; }

 private:
  explicit SignalError(SignalErrorKind k) : kind_(k) {}

  SignalErrorKind kind_;
  MessageType message_type_ = MessageType::Whisper;
  CryptoProviderError provider_ = CryptoProviderError::BadInput;
  std::uint64_t n1_ = 0;
  std::uint64_t n2_ = 0;
  std::string text_;
  std::string operation_;
  std::optional<ProtocolAddress> address_;
  std::shared_ptr<const ErrorCause> cause_;
};

/// Errors of the AES-GCM construction and of hash and MAC objects.
struct CryptoError {
  enum class Kind : std::uint8_t {
    UnknownAlgorithm,
    InvalidKeySize,
    InvalidNonceSize,
    InvalidInputSize,
    InvalidTag,
    OutputBufferTooSmall
  };
  Kind kind = Kind::InvalidKeySize;
  std::string algorithm_kind;  // "MAC" or "digest"
  std::string name;
  std::size_t required = 0;
  std::size_t provided = 0;

  static CryptoError unknown_algorithm(std::string_view kind, std::string_view name);
  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string debug(bool pretty = false) const;
};

/// Errors of Curve25519 key objects.
struct CurveKeyError {
  enum class Kind : std::uint8_t { NoKeyTypeIdentifier, BadKeyType, BadKeyLength, AgreementFailed };
  Kind kind = Kind::NoKeyTypeIdentifier;
  std::uint8_t type = 0;
  std::size_t length = 0;
  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string debug(bool pretty = false) const;
};

/// Error of AES-CBC decryption in media decryption.
struct DecryptionError {
  enum class Kind : std::uint8_t { BadKeyOrIv, BadCiphertext };
  Kind kind = Kind::BadKeyOrIv;
  std::string_view detail;  // kept, never displayed
  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string debug(bool pretty = false) const;
};

/// Error of session-state operations treated as broken invariants.
struct InvalidSessionError {
  std::string_view text;
  [[nodiscard]] std::string message() const { return std::string(text); }
  [[nodiscard]] std::string debug() const;
};

/// Error of running a counter-mode keystream past its end.
struct StreamCipherError {
  [[nodiscard]] std::string message() const { return "StreamCipherError"; }
  [[nodiscard]] std::string debug() const { return "StreamCipherError"; }
};

/// Two lower-case hexadecimal digits per byte, no separators.
[[nodiscard]] std::string to_hex(const void* data, std::size_t size);

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_ERROR_H
