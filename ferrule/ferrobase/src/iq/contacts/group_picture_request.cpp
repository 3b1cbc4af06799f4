// group_picture_request.cpp - the group picture request values.
#include "ferrule/ferrobase/src/iq/contacts/group_picture_request.h"

#include <utility>

namespace ferrule::ferrobase::iq::contacts {

std::expected<PictureRequest, std::string> PictureRequest::set_group(binary::Jid group, binary::Bytes image) {
  if (image.empty()) return std::unexpected(std::string("image_data cannot be empty; use remove_group() to delete"));
  return PictureRequest{.target = std::move(group), .image = std::move(image)};
}

PictureRequest PictureRequest::remove_group(binary::Jid group) {
  return PictureRequest{.target = std::move(group), .image = std::nullopt};
}

PictureRequest PictureRequest::for_group(binary::Jid group, binary::Bytes image) {
  if (image.empty()) {
    binary::Bytes().swap(image);
    return remove_group(std::move(group));
  }
  return PictureRequest{.target = std::move(group), .image = std::move(image)};
}

}  // namespace ferrule::ferrobase::iq::contacts
