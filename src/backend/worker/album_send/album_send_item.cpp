#include "src/backend/worker/album_send/album_send_item.h"

#include <utility>

namespace orvo::backend::worker::album_send {
namespace {

/// The album part's context timer when it is set and not 0.
std::optional<std::uint32_t> album_expiration(const ferrule::ferroschema::Message& message) {
  if (!message.has_album_message()) return std::nullopt;
  const auto& album = message.album_message();
  if (!album.has_context_info()) return std::nullopt;
  const auto& context = album.context_info();
  if (!context.has_expiration() || context.expiration() == 0) return std::nullopt;
  return context.expiration();
}

}  // namespace

AlbumSendItem AlbumSendItem::from_stored(std::string_view id, ferrule::ferroschema::Message message) {
  AlbumSendItem item{std::string(id), {}, album_expiration(message)};
  item.message = std::move(message);
  return item;
}

}  // namespace orvo::backend::worker::album_send
