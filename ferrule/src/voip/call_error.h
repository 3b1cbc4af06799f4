// call_error.h - the error of the client's call operations (starting,
// accepting and answering a call, upgrading it to video, the call service's
// requests), and the two audio codecs a call can use.
//
// The call worker and the call-stanza handler log it by its text.
#ifndef FERRULE_SRC_VOIP_CALL_ERROR_H
#define FERRULE_SRC_VOIP_CALL_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/client_error.h"

namespace ferrule::voip {

/// The audio codecs of a call, with their values.
enum class CallAudioCodec : std::uint8_t { Mlow = 0, Opus = 1 };

/// "Mlow" or "Opus".
[[nodiscard]] std::string_view debug_name(CallAudioCodec codec);

class CallError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t {
    Client,  ///< client_error()
    EmptyCallId,
    NotIncomingOffer,
    AudioNotConfigured,
    UnsupportedAudioRate,  ///< rate()
    EncodedAudioMismatch,  ///< fixed_codec(), selected_codec()
    VideoNotOffered,
    EndedDuringAnswer,
    CallKeyDecrypt,  ///< text()
    SetupFailed,     ///< text()
    RelayConnect,    ///< text()
    MediaOffer,      ///< text()
    StaleVideoUpgrade,
    NoResolvableDevices,
    MissingDeviceIdentity,
    ServiceResponse,  ///< text()
    ServiceTimeout,
  };

  /// A variant without fields.
  [[nodiscard]] static CallError of(Kind kind);
  [[nodiscard]] static CallError client(request::ClientError error);
  [[nodiscard]] static CallError unsupported_audio_rate(std::uint32_t rate);
  [[nodiscard]] static CallError encoded_audio_mismatch(CallAudioCodec fixed, CallAudioCodec selected);
  /// One of the variants that carry a text (CallKeyDecrypt, SetupFailed,
  /// RelayConnect, MediaOffer, ServiceResponse).
  [[nodiscard]] static CallError with_text(Kind kind, std::string text);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::ClientError* client_error() const;
  [[nodiscard]] std::uint32_t rate() const { return rate_; }
  [[nodiscard]] CallAudioCodec fixed_codec() const { return fixed_; }
  [[nodiscard]] CallAudioCodec selected_codec() const { return selected_; }
  [[nodiscard]] const std::string& text() const { return text_; }

  /// The fixed text; Client shows the ClientError's text alone.
  [[nodiscard]] std::string message() const;
  /// `EmptyCallId`, `Client(..)`, `UnsupportedAudioRate(8000)`,
  /// `EncodedAudioMismatch { fixed: Opus, selected: Mlow }`, `SetupFailed("..")`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// Client's ClientError; null for the other variants.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit CallError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint32_t rate_ = 0;
  CallAudioCodec fixed_ = CallAudioCodec::Mlow;
  CallAudioCodec selected_ = CallAudioCodec::Mlow;
  std::string text_;
  ferrobase::support::BoxedError inner_;
};

/// True for the variants that carry a text.
[[nodiscard]] bool carries_text(CallError::Kind kind);

}  // namespace ferrule::voip

#endif  // FERRULE_SRC_VOIP_CALL_ERROR_H
