// audio_codec.h - the <audio> elements of a call stanza: which audio codec
// the caller offers and at which sample rate.
#ifndef FERRULE_FERROBASE_SRC_IQ_CALL_AUDIO_CODEC_H
#define FERRULE_FERROBASE_SRC_IQ_CALL_AUDIO_CODEC_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::iq::call {

struct CallAudioCodec {
  /// The codec name ("opus", ...).
  std::string enc;
  /// Samples per second.
  std::uint32_t rate = 0;
  friend bool operator==(const CallAudioCodec&, const CallAudioCodec&) = default;
};

/// Why an <audio> element was refused; message() is the fixed text.
class CallAudioError {
 public:
  enum class Kind : std::uint8_t {
    /// "<audio> missing 'enc': <attribute error>"
    MissingEnc,
    /// "<audio enc={enc}> missing or invalid 'rate'"
    MissingRate,
    /// "<audio enc={enc}> 'rate'={rate} overflows u32"
    RateOverflow,
    /// "<audio> attrs: <recorded errors>"
    Attributes,
    /// More <audio> elements than a call element may hold.
    TooMany,
  };

  CallAudioError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const { return text_; }
  /// Kind("text").
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const CallAudioError&, const CallAudioError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

/// Most <audio> elements read from one call element.
inline constexpr std::size_t kMaxAudioCodecs = 32;

/// Reads the attributes of one <audio>: "enc" (required) and "rate" (an
/// unsigned decimal that fits 32 bits).
[[nodiscard]] std::expected<CallAudioCodec, CallAudioError> parse_audio(std::span<const binary::AttrRef> attrs);

/// Every <audio> child of `call_element` in document order; the first
/// refused one (or one beyond kMaxAudioCodecs) fails the whole list.
[[nodiscard]] std::expected<std::vector<CallAudioCodec>, CallAudioError> parse_audio_codecs(
    const binary::NodeRef& call_element);

}  // namespace ferrule::ferrobase::iq::call

#endif  // FERRULE_FERROBASE_SRC_IQ_CALL_AUDIO_CODEC_H
