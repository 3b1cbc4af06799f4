// http_routes.h - what the service answers to plain HTTP(S) requests: the
// version script the client reads its version from, encrypted media, and
// any response a test sets, with settable failures.
//
//   routes.set_version_script(1'023'456'789);
//   routes.set("/sw.js", HttpResponse{.status = 299, .body = script_bytes});
//   const auto photo = routes.add_media("/m/photo", jpeg, MediaKind::Image, key, MediaFault::BadMac);
//   routes.set("/m/slow", HttpResponse{.body = blob, .delivery = {.chunk = 1024, .pause = 1s}});
//
// Every answer closes its connection. Used on the service's executor.
#ifndef TESTKIT_LOCALSERVICE_HTTP_ROUTES_H
#define TESTKIT_LOCALSERVICE_HTTP_ROUTES_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "testkit/localservice/media_blob.h"

namespace testkit::localservice {

/// How a response's body reaches the client.
struct HttpDelivery {
  /// Bytes per write; 0 sends the body in one write.
  std::size_t chunk = 0;
  /// Waited on the service's clock before every chunk after the first.
  std::chrono::steady_clock::duration pause{};
  /// Closes the connection after this many body bytes; the header still
  /// announces the whole length.
  std::optional<std::size_t> truncate_after;
};

struct HttpResponse {
  unsigned status = 200;
  std::string content_type = "application/octet-stream";
  Bytes body;
  HttpDelivery delivery;
};

/// What a media route does wrong on purpose.
enum class MediaFault : std::uint8_t {
  None,
  BadMac,            ///< the served blob's MAC has a flipped bit
  BadEncryptedHash,  ///< the returned file_enc_sha256 is not the blob's
  BadPlaintextHash,  ///< the returned file_sha256 is not the file's
};

/// What a message about served media names (and where it is served).
struct MediaInfo {
  std::string path;
  MediaKind kind = MediaKind::Image;
  EncryptedMedia media;
};

/// The path the client fetches its version script from.
inline constexpr std::string_view kVersionScriptPath = "/sw.js";

/// A version script whose marker names `revision`.
[[nodiscard]] std::string version_script_text(std::uint32_t revision);

class HttpRoutes {
 public:
  /// Answers `path` (the request target without its query) with `response`.
  void set(std::string path, HttpResponse response);
  void remove(const std::string& path);
  /// The response for a request target; none (404) for unknown paths.
  [[nodiscard]] const HttpResponse* find(std::string_view target) const;

  /// Serves version_script_text(revision) at kVersionScriptPath.
  void set_version_script(std::uint32_t revision);

  /// Encrypts `plaintext` with `media_key`, serves the blob at `path` with
  /// `status` and `delivery`, and returns what a message would name.
  MediaInfo add_media(std::string path, ByteView plaintext, MediaKind kind, const Key32& media_key,
                      MediaFault fault = MediaFault::None, unsigned status = 200, HttpDelivery delivery = {});

 private:
  std::map<std::string, HttpResponse, std::less<>> routes_;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_HTTP_ROUTES_H
