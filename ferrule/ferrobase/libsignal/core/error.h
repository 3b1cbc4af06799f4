// error.h - the errors of the Signal engine and their display texts.
//
// `SignalError` is the error of the engine's public operations; the crypto
// layer has its own small types (CipherError, CurveKeyError, CbcError, and
// CryptoFailure in crypto_failure.h). Every type has a display text
// (message()), a debug form (debug(), built with support/debug_format.h) and,
// where it wraps another error, that error as its cause (cause(), a link of
// the chain of support/error_chain.h). The texts are part of the system's
// behaviour.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_ERROR_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_ERROR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/crypto_failure.h"
#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::libsignal::core {

/// Message types as the engine names them in texts; the value is the
/// message's type byte.
enum class MessageType : std::uint8_t { Whisper = 2, PreKey = 3, SenderKey = 7, Plaintext = 8 };
/// The catalogue's name for the same type.
using CiphertextMessageType = MessageType;
/// The type's name: Whisper, PreKey, SenderKey or Plaintext (text and debug form).
[[nodiscard]] std::string_view name(MessageType t) noexcept;

/// The type of a public key; Curve25519 (type byte 5) is the only one.
enum class KeyType : std::uint8_t { Djb };
/// The type's name ("Djb"), its text and debug form.
[[nodiscard]] std::string_view name(KeyType t) noexcept;

/// An owned error of any type, kept as the cause of another error.
using BoxedError = ferrule::ferrobase::support::BoxedError;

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
  [[nodiscard]] static SignalError invalid_argument(std::string text);
  [[nodiscard]] static SignalError invalid_state(std::string_view operation, std::string text);
  /// A store failure in `context`; the text names only the operation, `cause`
  /// (any boxed error, see support::box_error) is the cause.
  [[nodiscard]] static SignalError backend(std::string_view context, BoxedError cause);
  [[nodiscard]] static SignalError invalid_protobuf();
  [[nodiscard]] static SignalError too_short(std::size_t length);
  [[nodiscard]] static SignalError legacy_version(std::uint8_t version);
  [[nodiscard]] static SignalError unrecognized_ciphertext_version(std::uint8_t version);
  [[nodiscard]] static SignalError unrecognized_message_version(std::uint32_t version);
  [[nodiscard]] static SignalError fingerprint_version_mismatch(std::uint32_t theirs, std::uint32_t ours);
  [[nodiscard]] static SignalError fingerprint_parsing();
  [[nodiscard]] static SignalError no_key_type();
  [[nodiscard]] static SignalError bad_key_type(std::uint8_t type);
  [[nodiscard]] static SignalError bad_key_length(std::size_t length, KeyType type = KeyType::Djb);
  [[nodiscard]] static SignalError signature_validation_failed();
  [[nodiscard]] static SignalError key_agreement_failed(CryptoProviderError e);
  [[nodiscard]] static SignalError untrusted_identity(const ProtocolAddress& address);
  [[nodiscard]] static SignalError invalid_pre_key_id();
  [[nodiscard]] static SignalError invalid_signed_pre_key_id();
  [[nodiscard]] static SignalError invalid_mac_key_length(std::size_t length);
  [[nodiscard]] static SignalError no_sender_key_state(std::string text);
  [[nodiscard]] static SignalError session_not_found(const ProtocolAddress& address);
  [[nodiscard]] static SignalError invalid_session(std::string_view text);
  [[nodiscard]] static SignalError invalid_sender_key_session();
  [[nodiscard]] static SignalError invalid_registration_id(const ProtocolAddress& address, std::uint32_t id);
  [[nodiscard]] static SignalError duplicated_message(std::uint32_t chain_index, std::uint32_t counter);
  [[nodiscard]] static SignalError invalid_message(MessageType type, std::string_view text);
  [[nodiscard]] static SignalError bad_mac(MessageType type);
  [[nodiscard]] static SignalError ffi_binding(std::string text);
  /// A failure of the application's callback `method`; its text ends with
  /// the cause's text.
  [[nodiscard]] static SignalError application_callback(std::string_view method, BoxedError cause);
  [[nodiscard]] static SignalError invalid_sealed_sender(std::string text);
  [[nodiscard]] static SignalError unknown_sealed_sender_version(std::uint8_t version);
  [[nodiscard]] static SignalError sealed_sender_self_send();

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
  [[nodiscard]] KeyType key_type() const noexcept { return key_type_; }
  [[nodiscard]] CryptoFailure provider_error() const noexcept { return provider_; }
  /// The owned error of BackendError and ApplicationCallbackError.
  [[nodiscard]] const BoxedError& owned_error() const noexcept { return owned_; }
  /// The cause: the owned error of BackendError and ApplicationCallbackError,
  /// the CryptoFailure of KeyAgreementFailed; null for every other variant.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

 private:
  explicit SignalError(SignalErrorKind k) : kind_(k) {}

  SignalErrorKind kind_;
  MessageType message_type_ = MessageType::Whisper;
  KeyType key_type_ = KeyType::Djb;
  CryptoFailure provider_ = CryptoFailure::BadInput;
  std::uint64_t n1_ = 0;
  std::uint64_t n2_ = 0;
  std::string text_;
  std::string operation_;
  std::optional<ProtocolAddress> address_;
  BoxedError owned_;
};

/// Errors of the AEAD and block-cipher helpers and of hash and MAC objects.
/// No cause.
struct CipherError {
  enum class Kind : std::uint8_t {
    UnknownAlgorithm,
    InvalidKeySize,
    InvalidNonceSize,
    InvalidInputSize,
    InvalidTag,
    OutputBufferTooSmall
  };
  Kind kind = Kind::InvalidKeySize;
  std::string algorithm_kind;  ///< the algorithm family: "MAC" or "digest"
  std::string name;            ///< the algorithm's name
  std::size_t required = 0;
  std::size_t provided = 0;

  [[nodiscard]] static CipherError unknown_algorithm(std::string_view kind, std::string_view name);
  [[nodiscard]] static CipherError output_buffer_too_small(std::size_t required, std::size_t provided);
  /// The text, e.g. "invalid authentication tag"; UnknownAlgorithm's text is
  /// itself in double quotes.
  [[nodiscard]] std::string message() const;
  /// UnknownAlgorithm("MAC", "x"), InvalidTag, OutputBufferTooSmall { required: 5, provided: 2 }.
  [[nodiscard]] std::string debug(bool pretty = false) const;
};
/// The engine's older name for the same type.
using CryptoError = CipherError;

/// Errors of decoding or using a Curve25519 key.
struct CurveKeyError {
  enum class Kind : std::uint8_t { NoKeyTypeIdentifier, BadKeyType, BadKeyLength, AgreementFailed };
  Kind kind = Kind::NoKeyTypeIdentifier;
  std::uint8_t type = 0;                           ///< the type byte of BadKeyType
  KeyType key_type = KeyType::Djb;                 ///< the key type of BadKeyLength
  std::size_t length = 0;                          ///< the length of BadKeyLength
  CryptoFailure failure = CryptoFailure::BadInput; ///< what the provider reported, for AgreementFailed

  [[nodiscard]] static CurveKeyError no_key_type_identifier();
  [[nodiscard]] static CurveKeyError bad_key_type(std::uint8_t type);
  [[nodiscard]] static CurveKeyError bad_key_length(KeyType key_type, std::size_t length);
  [[nodiscard]] static CurveKeyError agreement_failed(CryptoFailure failure);

  /// The text, e.g. "bad key type <0x06>".
  [[nodiscard]] std::string message() const;
  /// NoKeyTypeIdentifier, BadKeyType(6), BadKeyLength(Djb, 31), AgreementFailed(BackendFailed).
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The CryptoFailure of AgreementFailed; null otherwise.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;
};

/// Error of AES-CBC decryption in media decryption. No cause.
struct DecryptionError {
  enum class Kind : std::uint8_t { BadKeyOrIv, BadCiphertext };
  Kind kind = Kind::BadKeyOrIv;
  std::string_view detail;  ///< kept for the debug form, never in the text
  [[nodiscard]] std::string message() const;
  /// BadKeyOrIv or BadCiphertext("detail").
  [[nodiscard]] std::string debug(bool pretty = false) const;
};
/// The catalogue's name for the same type.
using CbcError = DecryptionError;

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
