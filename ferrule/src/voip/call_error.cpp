#include "ferrule/src/voip/call_error.h"

#include <array>
#include <cassert>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::voip {

namespace support = ferrobase::support;

namespace {

struct Row {
  std::string_view name;
  std::string_view text;  ///< the whole text, or the prefix of a text variant
};

constexpr std::array<Row, 17> kRows = {{
    {"Client", ""},
    {"EmptyCallId", "call_id cannot be empty"},
    {"NotIncomingOffer", "not an incoming call offer"},
    {"AudioNotConfigured", "accept() requires audio(...) or encoded_audio(...) before start()"},
    {"UnsupportedAudioRate", "incoming offer does not advertise the selected audio rate "},
    {"EncodedAudioMismatch", ""},
    {"VideoNotOffered", "incoming offer did not advertise video; use start_video() after answering"},
    {"EndedDuringAnswer", "call ended during answer setup"},
    {"CallKeyDecrypt", "callKey decrypt failed: "},
    {"SetupFailed", "call setup failed: "},
    {"RelayConnect", "relay connect failed: "},
    {"MediaOffer", "media offer error: "},
    {"StaleVideoUpgrade", "video upgrade request is no longer current"},
    {"NoResolvableDevices", "peer has no resolvable devices"},
    {"MissingDeviceIdentity", "offer pkmsg requires <device-identity> (account is None)"},
    {"ServiceResponse", "call service response failed: "},
    {"ServiceTimeout", "call service request timed out"},
}};
static_assert(kRows.size() == static_cast<std::size_t>(CallError::Kind::ServiceTimeout) + 1);

const Row& row(CallError::Kind kind) {
  return kRows.at(static_cast<std::size_t>(kind));
}

}  // namespace

std::string_view debug_name(CallAudioCodec codec) {
  return codec == CallAudioCodec::Opus ? "Opus" : "Mlow";
}

bool carries_text(CallError::Kind kind) {
  using Kind = CallError::Kind;
  return kind == Kind::CallKeyDecrypt || kind == Kind::SetupFailed || kind == Kind::RelayConnect ||
         kind == Kind::MediaOffer || kind == Kind::ServiceResponse;
}

CallError CallError::of(Kind kind) {
  assert(kind != Kind::Client && kind != Kind::UnsupportedAudioRate && kind != Kind::EncodedAudioMismatch &&
         !carries_text(kind) && "a variant with fields has its own factory");
  return CallError(kind);
}

CallError CallError::client(request::ClientError client_error) {
  CallError error(Kind::Client);
  error.inner_ = support::box_error(std::move(client_error));
  return error;
}

CallError CallError::unsupported_audio_rate(std::uint32_t rate) {
  CallError error(Kind::UnsupportedAudioRate);
  error.rate_ = rate;
  return error;
}

CallError CallError::encoded_audio_mismatch(CallAudioCodec fixed, CallAudioCodec selected) {
  CallError error(Kind::EncodedAudioMismatch);
  error.fixed_ = fixed;
  error.selected_ = selected;
  return error;
}

CallError CallError::with_text(Kind kind, std::string text) {
  assert(carries_text(kind) && "only the text variants carry a text");
  CallError error(kind);
  error.text_ = std::move(text);
  return error;
}

const request::ClientError* CallError::client_error() const {
  return support::error_as<request::ClientError>(inner_.get());
}

std::string CallError::message() const {
  switch (kind_) {
    case Kind::Client:
      return inner_->to_string();
    case Kind::UnsupportedAudioRate:
      return std::string(row(kind_).text) + std::to_string(rate_);
    case Kind::EncodedAudioMismatch:
      return "encoded audio is fixed at " + std::string(debug_name(fixed_)) +
             " but the peer's capability selects " + std::string(debug_name(selected_));
    default:
      if (carries_text(kind_)) return std::string(row(kind_).text) + text_;
      return std::string(row(kind_).text);
  }
}

std::string CallError::debug(bool pretty) const {
  const std::string_view name = row(kind_).name;
  switch (kind_) {
    case Kind::Client:
      return support::DebugTuple(name, pretty).field(inner_->debug_string(pretty)).finish();
    case Kind::UnsupportedAudioRate:
      return support::DebugTuple(name, pretty).field(support::debug_number(rate_)).finish();
    case Kind::EncodedAudioMismatch:
      return support::DebugStruct(name, pretty)
          .field("fixed", debug_name(fixed_))
          .field("selected", debug_name(selected_))
          .finish();
    default:
      if (carries_text(kind_))
        return support::DebugTuple(name, pretty).field(support::debug_quoted(text_)).finish();
      return std::string(name);
  }
}

}  // namespace ferrule::voip
