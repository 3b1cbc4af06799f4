// association_type.h - the association types of channel messages (the
// "message_association_type" attribute), read when channel messages are
// received.
//
//   const auto type = MessageAssociationType::parse("motion_photo");   // never fails
#ifndef FERRULE_SRC_SEND_STANZA_ASSOCIATION_TYPE_H
#define FERRULE_SRC_SEND_STANZA_ASSOCIATION_TYPE_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::send::stanza {

enum class MessageAssociationTypeName : std::uint8_t {
  HdImageDualUpload,
  HdVideoDualUpload,
  HevcVideoDualUpload,
  MediaPoll,
  MotionPhoto,
  PollAddOption,
  StickerAnnotation,
  Other
};

}  // namespace ferrule::send::stanza

template <>
struct ferrule::ferrobase::stanza::VocabularyTable<ferrule::send::stanza::MessageAssociationTypeName> {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "hd_image_dual_upload", "hd_video_dual_upload", "hevc_video_dual_upload", "media_poll",
      "motion_photo",         "poll_add_option",      "sticker_annotation"};
};

namespace ferrule::send::stanza {

/// A known association type, or any other text kept as it came (an empty
/// text gives an empty Other).
using MessageAssociationType = ferrule::ferrobase::stanza::OpenVocabulary<MessageAssociationTypeName>;

}  // namespace ferrule::send::stanza

#endif  // FERRULE_SRC_SEND_STANZA_ASSOCIATION_TYPE_H
