#include "testkit/localservice/http_routes.h"

#include <utility>

namespace testkit::localservice {

std::string version_script_text(std::uint32_t revision) {
  return "/* service worker of the local test service */\n"
         "self.__SW_CONFIG = {\"client_revision\":" +
         std::to_string(revision) + ",\"build\":\"local\"};\n";
}

void HttpRoutes::set(std::string path, HttpResponse response) {
  routes_.insert_or_assign(std::move(path), std::move(response));
}

void HttpRoutes::remove(const std::string& path) {
  routes_.erase(path);
}

const HttpResponse* HttpRoutes::find(std::string_view target) const {
  const auto path = target.substr(0, target.find('?'));
  const auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second;
}

void HttpRoutes::set_version_script(std::uint32_t revision) {
  const auto text = version_script_text(revision);
  set(std::string(kVersionScriptPath),
      HttpResponse{.status = 200, .content_type = "text/javascript", .body = Bytes(text.begin(), text.end())});
}

MediaInfo HttpRoutes::add_media(std::string path, ByteView plaintext, MediaKind kind, const Key32& media_key,
                                MediaFault fault, unsigned status, HttpDelivery delivery) {
  MediaInfo info{path, kind, encrypt_media(plaintext, kind, media_key)};
  Bytes served = info.media.blob;
  switch (fault) {
    case MediaFault::None:
      break;
    case MediaFault::BadMac:
      if (!served.empty()) served.back() ^= 0x01;
      break;
    case MediaFault::BadEncryptedHash:
      info.media.file_enc_sha256[0] ^= 0x01;
      break;
    case MediaFault::BadPlaintextHash:
      info.media.file_sha256[0] ^= 0x01;
      break;
  }
  set(std::move(path), HttpResponse{.status = status, .body = std::move(served), .delivery = delivery});
  return info;
}

}  // namespace testkit::localservice
