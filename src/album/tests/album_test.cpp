#include "src/album/album.h"

#include <gtest/gtest.h>

#include "src/time/local_day.h"

namespace orvo::album {
namespace {

using Slots = std::vector<AlbumSlot>;

const time::Zone& utc() {
  static const time::Zone zone;
  return zone;
}

AlbumRow photo(std::string id, std::int64_t at, std::string sender = "s1") {
  AlbumRow row;
  row.id = std::move(id);
  row.sender = std::move(sender);
  row.timestamp = at;
  row.kind = ContentKind::Image;
  return row;
}

AlbumRow album_message(std::string id, std::int64_t at, std::string sender = "s1") {
  AlbumRow row = photo(std::move(id), at, std::move(sender));
  row.kind = ContentKind::Album;
  return row;
}

AlbumRow item_of(std::string parent, std::string id, std::int64_t at, std::string sender = "s1") {
  AlbumRow row = photo(std::move(id), at, std::move(sender));
  row.album_parent = std::move(parent);
  return row;
}

constexpr std::int64_t kNoon = 1718193600;  // 2024-06-12 12:00 UTC

// Four captionless photos a few seconds apart, starting at row `first`.
std::vector<AlbumRow> burst(int count, std::int64_t step = 10) {
  std::vector<AlbumRow> rows;
  for (int i = 0; i < count; ++i) rows.push_back(photo("p" + std::to_string(i), kNoon + i * step));
  return rows;
}

TEST(AlbumLayout, AlbumMessageAnchorsItsItems) {
  const std::vector<AlbumRow> rows{album_message("A", kNoon), item_of("A", "p1", kNoon + 1),
                                   item_of("A", "p2", kNoon + 2), item_of("A", "p3", kNoon + 3)};
  const Slots expected{Anchor{{1, 2, 3}}, Member{0}, Member{0}, Member{0}};
  EXPECT_EQ(layout(rows, std::nullopt, utc()), expected);
  const auto slots = layout(rows, std::nullopt, utc());
  EXPECT_EQ(album_of(slots, 2), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(album_of(slots, 0), (std::vector<std::size_t>{1, 2, 3}));
}

TEST(AlbumLayout, ItemsOfAnotherSenderStayAlone) {
  std::vector<AlbumRow> rows{album_message("A", kNoon), item_of("A", "p1", kNoon + 1, "s2"),
                             item_of("A", "p2", kNoon + 2, "s2")};
  const Slots expected{EmptyParent{}, Alone{}, Alone{}};
  EXPECT_EQ(layout(rows, std::nullopt, utc()), expected);
  rows[1].sender = "s1";
  rows[1].from_me = true;  // same sender text, other from-me flag
  EXPECT_EQ(layout(rows, std::nullopt, utc())[1], AlbumSlot{Alone{}});
}

TEST(AlbumLayout, ItemsOfAMissingAlbumMessageGroupByKey) {
  const std::vector<AlbumRow> two{item_of("X", "p1", kNoon), item_of("X", "p2", kNoon + 500)};
  EXPECT_EQ(layout(two, std::nullopt, utc()), (Slots{Anchor{{0, 1}}, Member{0}}));
  const std::vector<AlbumRow> one{item_of("X", "p1", kNoon)};
  EXPECT_EQ(layout(one, std::nullopt, utc()), (Slots{Alone{}}));
  const std::vector<AlbumRow> empty_parent{album_message("A", kNoon)};
  EXPECT_EQ(layout(empty_parent, std::nullopt, utc()), (Slots{EmptyParent{}}));
  EXPECT_EQ(album_of(layout(empty_parent, std::nullopt, utc()), 0), std::nullopt);
}

TEST(AlbumLayout, RoundVideoNotesAreNeverItems) {
  std::vector<AlbumRow> rows{album_message("A", kNoon), item_of("A", "v", kNoon + 1)};
  rows[1].kind = ContentKind::Video;
  rows[1].note = true;
  EXPECT_EQ(layout(rows, std::nullopt, utc()), (Slots{EmptyParent{}, Alone{}}));
  rows[1].note = false;
  rows[1].gif = true;  // GIF videos count as items
  EXPECT_EQ(layout(rows, std::nullopt, utc()), (Slots{Anchor{{1}}, Member{0}}));
}

TEST(AlbumLayout, FourPhotosCloseTogetherFormAnAlbumThreeDoNot) {
  EXPECT_EQ(layout(burst(4), std::nullopt, utc()), (Slots{Anchor{{0, 1, 2, 3}}, Member{0}, Member{0}, Member{0}}));
  EXPECT_EQ(layout(burst(3), std::nullopt, utc()), (Slots{Alone{}, Alone{}, Alone{}}));
}

TEST(AlbumLayout, CaptionsOfOnlyWhiteSpaceCountAsNone) {
  auto rows = burst(4);
  rows[1].caption = " \n\t\u00a0";
  EXPECT_TRUE(std::holds_alternative<Anchor>(layout(rows, std::nullopt, utc())[0]));
  rows[1].caption = "look!";
  EXPECT_EQ(layout(rows, std::nullopt, utc()), (Slots{Alone{}, Alone{}, Alone{}, Alone{}}));
}

TEST(AlbumLayout, RunBreakers) {
  struct Case {
    const char* what;
    std::function<void(AlbumRow&)> change;  // applied to the third photo
  };
  const std::vector<Case> cases = {
      {"61-second gap", [](AlbumRow& r) { r.timestamp += 51; }},
      {"earlier timestamp", [](AlbumRow& r) { r.timestamp -= 11; }},
      {"other sender", [](AlbumRow& r) { r.sender = "s2"; }},
      {"from me", [](AlbumRow& r) { r.from_me = true; }},
      {"forwarded", [](AlbumRow& r) { r.forwarded = true; }},
      {"reply", [](AlbumRow& r) { r.has_quote = true; }},
      {"gif", [](AlbumRow& r) { r.kind = ContentKind::Video, r.gif = true; }},
      {"video note", [](AlbumRow& r) { r.kind = ContentKind::Video, r.note = true; }},
  };
  for (const auto& c : cases) {
    auto rows = burst(5);  // 0..4; a break at 2 leaves runs of 2 and 2 or 3
    c.change(rows[2]);
    const auto slots = layout(rows, std::nullopt, utc());
    for (const auto& slot : slots) EXPECT_TRUE(std::holds_alternative<Alone>(slot)) << c.what;
  }
  // Exactly 60 seconds still extends the run; a plain video does too.
  auto rows = burst(4, 60);
  rows[3].kind = ContentKind::Video;
  EXPECT_TRUE(std::holds_alternative<Anchor>(layout(rows, std::nullopt, utc())[0]));
}

TEST(AlbumLayout, LocalMidnightSplitsARun) {
  const auto zone = time::Zone::named("Europe/Berlin");
  ASSERT_TRUE(zone);
  const std::int64_t midnight = 1718229600;  // 2024-06-13 00:00 in Berlin
  std::vector<AlbumRow> rows;
  for (const std::int64_t offset : {-30, -10, 10, 30}) rows.push_back(photo("p" + std::to_string(offset), midnight + offset));
  EXPECT_EQ(layout(rows, std::nullopt, *zone), (Slots{Alone{}, Alone{}, Alone{}, Alone{}}));
  EXPECT_TRUE(std::holds_alternative<Anchor>(layout(rows, std::nullopt, utc())[0])) << "22:00 UTC is no day change";
}

TEST(AlbumLayout, BoundaryStartsANewRun) {
  const auto rows = burst(6);
  const Slots expected{Alone{}, Alone{}, Anchor{{2, 3, 4, 5}}, Member{2}, Member{2}, Member{2}};
  EXPECT_EQ(layout(rows, std::string_view("p2"), utc()), expected);
}

TEST(AlbumLayout, EmptyParentDoesNotBreakARun) {
  auto rows = burst(4);
  rows.insert(rows.begin() + 2, album_message("lonely", kNoon + 15));
  const Slots expected{Anchor{{0, 1, 3, 4}}, Member{0}, EmptyParent{}, Member{0}, Member{0}};
  EXPECT_EQ(layout(rows, std::nullopt, utc()), expected);
}

TEST(AlbumLayout, LaterAlbumMessageWithTheSameIdWins) {
  const std::vector<AlbumRow> rows{album_message("A", kNoon), album_message("A", kNoon + 1),
                                   item_of("A", "p", kNoon + 2)};
  EXPECT_EQ(layout(rows, std::nullopt, utc()), (Slots{Alone{}, Anchor{{2}}, Member{1}}));
}

TEST(AlbumLayout, ItemRowsNeverJoinRuns) {
  auto rows = burst(4);
  rows[1].album_parent = "missing";
  EXPECT_EQ(layout(rows, std::nullopt, utc()), (Slots{Alone{}, Alone{}, Alone{}, Alone{}}));
}

}  // namespace
}  // namespace orvo::album
