#include "ferrule/ferrobase/src/stanza/receipt_vocabulary.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::stanza {
namespace {

TEST(ReceiptType, WireNames) {
  const struct {
    ReceiptTypeName name;
    const char* text;
  } cases[] = {
      {ReceiptTypeName::Delivered, "delivery"},
      {ReceiptTypeName::Sent, "sent"},
      {ReceiptTypeName::Sender, "sender"},
      {ReceiptTypeName::Retry, "retry"},
      {ReceiptTypeName::EncRekeyRetry, "enc_rekey_retry"},
      {ReceiptTypeName::Read, "read"},
      {ReceiptTypeName::ReadSelf, "read-self"},
      {ReceiptTypeName::Played, "played"},
      {ReceiptTypeName::PlayedSelf, "played-self"},
      {ReceiptTypeName::ServerError, "server-error"},
      {ReceiptTypeName::Inactive, "inactive"},
      {ReceiptTypeName::PeerMsg, "peer_msg"},
      {ReceiptTypeName::HistorySync, "hist_sync"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReceiptType(c.name).text(), c.text);
    EXPECT_EQ(ReceiptType::parse(c.text), c.name);
  }
}

TEST(ReceiptType, OtherIsWrittenUnchanged) {
  EXPECT_EQ(ReceiptType::other("view-once-read").text(), "view-once-read");
  const ReceiptType parsed = ReceiptType::parse("Read");
  EXPECT_TRUE(parsed.is_other());
  EXPECT_EQ(parsed.text(), "Read");
}

TEST(NewsletterMessageType, ExactCaseSensitiveParsing) {
  EXPECT_EQ(NewsletterMessageType::parse("poll"), NewsletterMessageTypeName::Poll);
  EXPECT_EQ(NewsletterMessageType::parse("poll_creation"), NewsletterMessageTypeName::PollCreation);
  EXPECT_EQ(NewsletterMessageType::parse("edit"), NewsletterMessageTypeName::Edit);
  for (const char* text : {"Poll", "", "poll ", "question"}) {
    const NewsletterMessageType parsed = NewsletterMessageType::parse(text);
    EXPECT_TRUE(parsed.is_other()) << text;
    EXPECT_EQ(parsed.text(), text);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
