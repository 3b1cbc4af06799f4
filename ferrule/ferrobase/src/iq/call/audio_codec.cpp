// audio_codec.cpp - reading the <audio> elements of a call stanza.
#include "ferrule/ferrobase/src/iq/call/audio_codec.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::iq::call {
namespace {

std::string_view kind_name(CallAudioError::Kind kind) {
  switch (kind) {
    case CallAudioError::Kind::MissingEnc: return "MissingEnc";
    case CallAudioError::Kind::MissingRate: return "MissingRate";
    case CallAudioError::Kind::RateOverflow: return "RateOverflow";
    case CallAudioError::Kind::Attributes: return "Attributes";
    case CallAudioError::Kind::TooMany: return "TooMany";
  }
  return "Attributes";
}

}  // namespace

std::string CallAudioError::debug_string() const {
  return support::debug_tuple(kind_name(kind_), support::debug_quoted(text_));
}

std::expected<CallAudioCodec, CallAudioError> parse_audio(std::span<const binary::AttrRef> attrs) {
  binary::AttrParser reader(attrs);
  auto enc = reader.required_string("enc");
  if (!enc) return std::unexpected(CallAudioError(CallAudioError::Kind::MissingEnc,
                                                  "<audio> missing 'enc': " + enc.error().to_string()));
  const auto rate = reader.optional_u64("rate");
  if (!rate) {
    return std::unexpected(
        CallAudioError(CallAudioError::Kind::MissingRate, "<audio enc=" + enc->str() + "> missing or invalid 'rate'"));
  }
  if (*rate > UINT32_MAX) {
    return std::unexpected(CallAudioError(CallAudioError::Kind::RateOverflow, "<audio enc=" + enc->str() +
                                                                                  "> 'rate'=" + std::to_string(*rate) +
                                                                                  " overflows u32"));
  }
  if (auto done = reader.finish(); !done) {
    return std::unexpected(CallAudioError(CallAudioError::Kind::Attributes, "<audio> attrs: " + done.error().to_string()));
  }
  return CallAudioCodec{.enc = enc->str(), .rate = static_cast<std::uint32_t>(*rate)};
}

std::expected<std::vector<CallAudioCodec>, CallAudioError> parse_audio_codecs(const binary::NodeRef& call_element) {
  std::vector<CallAudioCodec> codecs;
  const auto* children = call_element.children();
  if (children == nullptr) return codecs;
  for (const auto& child : *children) {
    if (child.tag.view() != "audio") continue;
    if (codecs.size() >= kMaxAudioCodecs) {
      return std::unexpected(CallAudioError(CallAudioError::Kind::TooMany, "call element holds more than " +
                                                                               std::to_string(kMaxAudioCodecs) +
                                                                               " <audio> elements"));
    }
    auto codec = parse_audio(child.attrs);
    if (!codec) return std::unexpected(std::move(codec).error());
    codecs.push_back(std::move(*codec));
  }
  return codecs;
}

}  // namespace ferrule::ferrobase::iq::call
