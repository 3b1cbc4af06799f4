// group_picture_request.h - the value behind setting or removing a group's
// picture (namespace "w:profile:picture"); the picture operation of the
// client builds and sends the request from it.
//
//   auto request = PictureRequest::for_group(group, std::move(jpeg));  // empty image: removal
#ifndef FERRULE_FERROBASE_SRC_IQ_CONTACTS_GROUP_PICTURE_REQUEST_H
#define FERRULE_FERROBASE_SRC_IQ_CONTACTS_GROUP_PICTURE_REQUEST_H

#include <expected>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::iq::contacts {

struct PictureRequest {
  /// The group.
  binary::Jid target;
  /// The new picture; none asks for the picture's removal.
  std::optional<binary::Bytes> image;

  /// Sets `image`, which must not be empty: an empty one is refused with
  /// "image_data cannot be empty; use remove_group() to delete" (callers
  /// with a possibly empty image use for_group).
  [[nodiscard]] static std::expected<PictureRequest, std::string> set_group(binary::Jid group, binary::Bytes image);
  /// Removes the group's picture.
  [[nodiscard]] static PictureRequest remove_group(binary::Jid group);
  /// remove_group for an empty image (its buffer released), else set_group.
  [[nodiscard]] static PictureRequest for_group(binary::Jid group, binary::Bytes image);

  friend bool operator==(const PictureRequest&, const PictureRequest&) = default;
};

}  // namespace ferrule::ferrobase::iq::contacts

#endif  // FERRULE_FERROBASE_SRC_IQ_CONTACTS_GROUP_PICTURE_REQUEST_H
