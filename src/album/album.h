// album.h - which conversation rows form albums.
//
// Photos and videos that belong together are shown as one album tile.
// Albums come from three sources, in this order of precedence: album
// messages of the service with their items, items whose album message is not
// loaded, and runs of four or more plain photos and videos sent close
// together. The grouping is a pure function of the rows and linear in their
// number.
#ifndef SRC_ALBUM_ALBUM_H
#define SRC_ALBUM_ALBUM_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::time {
class Zone;
}

namespace orvo::album {

/// The kind of a row's content, as far as albums care.
enum class ContentKind : std::uint8_t { Image, Video, Album, Other };

/// The parts of a conversation row the grouping reads.
struct AlbumRow {
  std::string id;
  std::string sender;
  bool from_me = false;
  bool forwarded = false;
  std::int64_t timestamp = 0;  ///< Unix seconds
  ContentKind kind = ContentKind::Other;
  std::optional<std::string> caption;  ///< images and videos
  bool gif = false;                    ///< videos: a GIF
  bool note = false;                   ///< videos: a round video note
  bool has_quote = false;              ///< the row replies to a message
  std::optional<std::string> album_parent;  ///< id of the album message it belongs to
};

/// The row is shown by itself.
struct Alone {
  friend bool operator==(const Alone&, const Alone&) = default;
};
/// The row shows the album; `items` are the album's rows, in row order.
struct Anchor {
  std::vector<std::size_t> items;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};
/// The row is an item of the album anchored at `anchor`.
struct Member {
  std::size_t anchor = 0;
  friend bool operator==(const Member&, const Member&) = default;
};
/// An album message none of whose items is among the rows.
struct EmptyParent {
  friend bool operator==(const EmptyParent&, const EmptyParent&) = default;
};
using AlbumSlot = std::variant<Alone, Anchor, Member, EmptyParent>;

/// Photos and videos closer than this (seconds) may form a run.
inline constexpr std::int64_t kRunGap = 60;
/// A run of this many rows or more becomes an album.
inline constexpr std::size_t kRunMinimum = 4;

/// One slot per row, in row order. Runs never continue across the row with
/// the `boundary` id, nor across local days (the system's time zone).
[[nodiscard]] std::vector<AlbumSlot> layout(std::span<const AlbumRow> rows, std::optional<std::string_view> boundary);
/// The same with the days taken in `zone`.
[[nodiscard]] std::vector<AlbumSlot> layout(std::span<const AlbumRow> rows, std::optional<std::string_view> boundary,
                                            const time::Zone& zone);

/// The rows of the album that contains row `row`; none when it is in none.
[[nodiscard]] std::optional<std::vector<std::size_t>> album_of(std::span<const AlbumSlot> slots, std::size_t row);

}  // namespace orvo::album

#endif  // SRC_ALBUM_ALBUM_H
