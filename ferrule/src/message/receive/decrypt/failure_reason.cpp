#include "ferrule/src/message/receive/decrypt/failure_reason.h"

namespace ferrule::message::receive::decrypt {

using ferrule::ferrobase::libsignal::core::SignalErrorKind;

namespace {

constexpr std::string_view kClosedReceiverChain = "receiver chain is closed";

}  // namespace

DecryptFailureReason failure_reason_from_error(const SignalError& error, DecryptFailureReason fallback) noexcept {
  switch (error.kind()) {
    case SignalErrorKind::InvalidProtobufEncoding:
    case SignalErrorKind::CiphertextMessageTooShort:
    case SignalErrorKind::LegacyCiphertextVersion:
    case SignalErrorKind::UnrecognizedCiphertextVersion:
      return DecryptFailureReason::InvalidCiphertext;
    case SignalErrorKind::SessionNotFound:
      return DecryptFailureReason::NoSession;
    case SignalErrorKind::InvalidPreKeyId:
    case SignalErrorKind::InvalidSignedPreKeyId:
      return DecryptFailureReason::InvalidPreKey;
    case SignalErrorKind::UntrustedIdentity:
      return DecryptFailureReason::UntrustedIdentity;
    case SignalErrorKind::BadMac:
      return DecryptFailureReason::BadMac;
    case SignalErrorKind::InvalidMessage:
    case SignalErrorKind::UnrecognizedMessageVersion:
      return DecryptFailureReason::InvalidMessage;
    case SignalErrorKind::KeyAgreementFailed:
      return DecryptFailureReason::KeyAgreementFailed;
    case SignalErrorKind::BackendError:
    case SignalErrorKind::InvalidSenderKeySession:
      return DecryptFailureReason::InternalError;
    case SignalErrorKind::InvalidSessionStructure:
      return error.text() == kClosedReceiverChain ? fallback : DecryptFailureReason::InternalError;
    default:
      return fallback;
  }
}

DecryptFailureReason group_failure_reason(const SignalError& error) noexcept {
  switch (error.kind()) {
    case SignalErrorKind::SignatureValidationFailed:
      return DecryptFailureReason::InvalidMessage;
    case SignalErrorKind::NoSenderKeyState:
      return DecryptFailureReason::NoSenderKey;
    case SignalErrorKind::SessionNotFound:
    case SignalErrorKind::InvalidPreKeyId:
    case SignalErrorKind::InvalidSignedPreKeyId:
    case SignalErrorKind::UntrustedIdentity:
    case SignalErrorKind::BadMac:
      // Not pairwise failures here: the group mapping knows no own reason
      // for them.
      return DecryptFailureReason::SessionError;
    default:
      return failure_reason_from_error(error, DecryptFailureReason::SessionError);
  }
}

}  // namespace ferrule::message::receive::decrypt
