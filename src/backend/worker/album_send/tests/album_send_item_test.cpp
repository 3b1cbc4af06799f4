#include "src/backend/worker/album_send/album_send_item.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::backend::worker::album_send {
namespace {

using ferrule::ferroschema::Message;

/// An album message; `expiration` is set on its context when given.
Message album(std::optional<std::uint32_t> expiration) {
  Message message;
  auto* part = message.mutable_album_message();
  part->set_expected_image_count(3);
  if (expiration) part->mutable_context_info()->set_expiration(*expiration);
  return message;
}

TEST(AlbumSendItem, TakesTheAlbumTimerWhenSetAndNotZero) {
  const auto item = AlbumSendItem::from_stored("3EB0A1", album(86400));
  EXPECT_EQ(item.id, "3EB0A1");
  EXPECT_EQ(item.expiration, std::optional<std::uint32_t>(86400));
  EXPECT_EQ(item.message.album_message().expected_image_count(), 3U);
}

TEST(AlbumSendItem, AZeroTimerGivesNoExpiration) {
  const auto item = AlbumSendItem::from_stored("id", album(0));
  EXPECT_EQ(item.expiration, std::nullopt);
  EXPECT_TRUE(item.message.album_message().context_info().has_expiration());  // unchanged
}

TEST(AlbumSendItem, WithoutAlbumPartOrContextTheMessageGoesInUnchanged) {
  Message plain;
  plain.set_conversation("hello");
  plain.mutable_extended_text_message()->mutable_context_info()->set_expiration(604800);
  const std::string plain_bytes = plain.SerializeAsString();
  const auto without_album = AlbumSendItem::from_stored("a", plain);
  EXPECT_EQ(without_album.expiration, std::nullopt);  // only the album part's timer counts
  EXPECT_EQ(without_album.message.SerializeAsString(), plain_bytes);

  const Message no_context = album(std::nullopt);
  const auto without_context = AlbumSendItem::from_stored("b", no_context);
  EXPECT_EQ(without_context.expiration, std::nullopt);
  EXPECT_EQ(without_context.message.SerializeAsString(), no_context.SerializeAsString());
}

TEST(AlbumSendItem, AnEmptyIdStaysEmpty) {
  EXPECT_TRUE(AlbumSendItem::from_stored("", album(5)).id.empty());
}

}  // namespace
}  // namespace orvo::backend::worker::album_send
