#include "ferrule/ferrobase/src/iq/picture/picture_request.h"

namespace ferrule::ferrobase::iq::picture {

PictureRequest PictureRequest::make(const binary::Jid& target, std::uint32_t kind) {
  PictureRequest request;
  request.target = target;
  request.kind = kind;
  return request;
}

}  // namespace ferrule::ferrobase::iq::picture
