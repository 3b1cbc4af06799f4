#include "ferrule/src/events/client_event.h"

#include <bitset>
#include <set>

#include <gtest/gtest.h>

namespace ferrule::events {
namespace {

TEST(ClientEventKindTest, EveryBitBelow75IsUsedExactlyOnce) {
  std::bitset<128> seen;
  for (const std::uint8_t bit : kKindBitByOrdinal) {
    ASSERT_LT(bit, 75);
    EXPECT_FALSE(seen.test(bit)) << "bit " << int{bit} << " used twice";
    seen.set(bit);
  }
  EXPECT_EQ(seen.count(), 75U);
}

TEST(ClientEventKindTest, KindBitsFollowTheFixedTable) {
  struct Case {
    ClientEvent event;
    std::size_t ordinal;
    std::uint8_t bit;
  };
  const Case cases[] = {
      {Connected{}, 0, 0},
      {QrCodeIssued{}, 5, 5},
      {PairCodeRefreshRequired{}, 7, 7},
      {PairCodeFailed{}, 8, 59},
      {QrCodesExpired{}, 9, 58},
      {Unraised10{}, 10, 8},
      {Receipt{}, 13, 11},
      {AckReceived{}, 14, 57},
      {UndecryptableMessage{}, 15, 12},
      {HistorySync{}, 42, 39},
      {OfflineSyncPreview{}, 43, 40},
      {DirtyNotification{}, 45, 42},
      {StreamReplaced{}, 49, 46},
      {ConnectFailure{}, 50, 47},
      {RawStanza{}, 55, 52},
      {Unraised59{}, 59, 56},
      {AppStateSyncIncomplete{}, 60, 60},
      {DecryptFailure{}, 67, 67},
      {OfflineResumeInterrupted{}, 70, 70},
      {FavoritesUpdate{}, 74, 74},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kind_name(c.event));
    EXPECT_EQ(c.event.index(), c.ordinal);
    EXPECT_EQ(kind_index(c.event), c.bit);
  }
}

TEST(ClientEventKindTest, NamedBitConstantsMatchTheirVariants) {
  EXPECT_EQ(kConnectedBit, kKindBitOf<Connected>);
  EXPECT_EQ(kQrCodesExpiredBit, kKindBitOf<QrCodesExpired>);
  EXPECT_EQ(kAckReceivedBit, 57);
  EXPECT_EQ(kDirtyNotificationBit, 42);
  EXPECT_EQ(kOfflineResumeInterruptedBit, 70);
  EXPECT_EQ(kOrdinalOf<FavoritesUpdate>, 74U);
  EXPECT_EQ(kOrdinalOf<Unraised29>, 29U);
}

TEST(ClientEventKindTest, NamesAreDistinctAndFollowTheOrdinals) {
  std::set<std::string_view> names;
  for (std::size_t ordinal = 0; ordinal < kClientEventKindCount; ++ordinal) {
    EXPECT_TRUE(names.insert(kind_name(ordinal)).second) << kind_name(ordinal);
  }
  EXPECT_EQ(kind_name(0), "Connected");
  EXPECT_EQ(kind_name(12), "Message");
  EXPECT_EQ(kind_name(ClientEvent{OfflineSyncCompleted{}}), "OfflineSyncCompleted");
  EXPECT_EQ(kind_name(75), "?");
}

}  // namespace
}  // namespace ferrule::events
