#include "src/album/album.h"

#include <functional>
#include <string>
#include <unordered_map>

#include "src/time/local_day.h"

namespace orvo::album {

namespace {

// Unicode White_Space, as a caption of only such characters counts as none.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t c = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
      c = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      c = lead & 0x1F;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

bool is_album_item(const AlbumRow& row) {
  return row.kind == ContentKind::Image || (row.kind == ContentKind::Video && !row.note);
}

bool is_plain_media(const AlbumRow& row) {
  const bool media = row.kind == ContentKind::Image || (row.kind == ContentKind::Video && !row.gif && !row.note);
  return media && (!row.caption || is_blank(*row.caption));
}

struct GroupKey {
  std::string_view parent;
  std::string_view sender;
  bool from_me = false;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

struct GroupKeyHash {
  std::size_t operator()(const GroupKey& key) const {
    const std::size_t a = std::hash<std::string_view>{}(key.parent);
    const std::size_t b = std::hash<std::string_view>{}(key.sender);
    return a ^ (b * 0x9E3779B97F4A7C15ULL) ^ static_cast<std::size_t>(key.from_me);
  }
};

void make_album(std::vector<AlbumSlot>& slots, std::size_t anchor, std::vector<std::size_t> items) {
  for (const std::size_t item : items) {
    if (item != anchor) slots[item] = Member{anchor};
  }
  slots[anchor] = Anchor{std::move(items)};
}

using DayOf = std::function<std::optional<time::CivilDate>(std::int64_t)>;

bool same_day(const DayOf& day_of, std::int64_t a, std::int64_t b) {
  const auto da = day_of(a);
  const auto db = day_of(b);
  if (!da && !db) return true;
  if (!da || !db) return false;
  return *da == *db;
}

std::vector<AlbumSlot> group(std::span<const AlbumRow> rows, std::optional<std::string_view> boundary,
                             const DayOf& day_of) {
  std::vector<AlbumSlot> slots(rows.size(), Alone{});

  // Album messages by id; the later row wins.
  std::unordered_map<std::string_view, std::size_t> albums;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == ContentKind::Album) albums[rows[i].id] = i;
  }

  // Items that name their album message.
  std::unordered_map<std::size_t, std::vector<std::size_t>> items;
  std::unordered_map<GroupKey, std::vector<std::size_t>, GroupKeyHash> groups;
  std::vector<GroupKey> group_order;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AlbumRow& row = rows[i];
    if (!row.album_parent || !is_album_item(row)) continue;
    if (const auto found = albums.find(*row.album_parent); found != albums.end()) {
      const AlbumRow& parent = rows[found->second];
      if (parent.from_me == row.from_me && parent.sender == row.sender) items[found->second].push_back(i);
      continue;
    }
    const GroupKey key{*row.album_parent, row.sender, row.from_me};
    auto [entry, inserted] = groups.try_emplace(key);
    if (inserted) group_order.push_back(key);
    entry->second.push_back(i);
  }

  // Explicit albums.
  for (const auto& [id, position] : albums) {
    const auto found = items.find(position);
    if (found == items.end()) {
      slots[position] = EmptyParent{};
      continue;
    }
    make_album(slots, position, std::move(found->second));
  }
  for (const GroupKey& key : group_order) {
    auto& members = groups[key];
    if (members.size() < 2) continue;
    const std::size_t anchor = members.front();
    make_album(slots, anchor, std::move(members));
  }

  // Runs of plain photos and videos.
  std::vector<std::size_t> run;
  const auto close_run = [&] {
    if (run.size() >= kRunMinimum) make_album(slots, run.front(), run);
    run.clear();
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (std::holds_alternative<EmptyParent>(slots[i])) continue;
    const AlbumRow& row = rows[i];
    const bool eligible = std::holds_alternative<Alone>(slots[i]) && !row.album_parent && !row.has_quote &&
                          is_plain_media(row);
    if (!eligible) {
      close_run();
      continue;
    }
    bool extends = false;
    if (!run.empty()) {
      const AlbumRow& last = rows[run.back()];
      const std::int64_t gap = row.timestamp - last.timestamp;
      extends = row.from_me == last.from_me && row.sender == last.sender && row.forwarded == last.forwarded &&
                gap >= 0 && gap <= kRunGap && !(boundary && row.id == *boundary) &&
                same_day(day_of, last.timestamp, row.timestamp);
    }
    if (!extends) close_run();
    run.push_back(i);
  }
  close_run();
  return slots;
}

}  // namespace

std::vector<AlbumSlot> layout(std::span<const AlbumRow> rows, std::optional<std::string_view> boundary) {
  time::LocalDayCache days;
  return group(rows, boundary, [&days](std::int64_t t) { return days.day_of(t); });
}

std::vector<AlbumSlot> layout(std::span<const AlbumRow> rows, std::optional<std::string_view> boundary,
                              const time::Zone& zone) {
  time::LocalDayCache days([zone] { return zone; });
  return group(rows, boundary, [&days](std::int64_t t) { return days.day_of(t); });
}

std::optional<std::vector<std::size_t>> album_of(std::span<const AlbumSlot> slots, std::size_t row) {
  if (row >= slots.size()) return std::nullopt;
  std::size_t at = row;
  if (const auto* member = std::get_if<Member>(&slots[at])) at = member->anchor;
  if (at >= slots.size()) return std::nullopt;
  const auto* anchor = std::get_if<Anchor>(&slots[at]);
  if (anchor == nullptr || anchor->items.empty()) return std::nullopt;
  return anchor->items;
}

}  // namespace orvo::album
