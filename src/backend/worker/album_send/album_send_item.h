// album_send_item.h - one item of an album send: the album message that is
// already stored in the archive, with its id and the disappearing-message
// timer it carries.
//
//   auto item = AlbumSendItem::from_stored(row.id, std::move(decoded));
#ifndef SRC_BACKEND_WORKER_ALBUM_SEND_ALBUM_SEND_ITEM_H
#define SRC_BACKEND_WORKER_ALBUM_SEND_ALBUM_SEND_ITEM_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferroschema/proto/message.pb.h"

namespace orvo::backend::worker::album_send {

struct AlbumSendItem {
  std::string id;                            ///< the message id
  ferrule::ferroschema::Message message;     ///< the decoded protocol message
  std::optional<std::uint32_t> expiration;   ///< the album's timer in seconds; never 0

  /// The item of a stored album message: `expiration` is the album part's
  /// context timer when it is set and not 0, none otherwise; the message is
  /// moved in unchanged.
  [[nodiscard]] static AlbumSendItem from_stored(std::string_view id, ferrule::ferroschema::Message message);
};

}  // namespace orvo::backend::worker::album_send

#endif  // SRC_BACKEND_WORKER_ALBUM_SEND_ALBUM_SEND_ITEM_H
