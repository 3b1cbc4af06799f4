#include "ferrule/ferrobase/src/iq/spam/spam_list.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::spam {
namespace {

using binary::Bytes;
using binary::Jid;
using binary::Node;
using binary::NodeBuilder;

TEST(SpamList, MinimalReport) {
  SpamReport report;
  report.message_id = "M1";
  report.timestamp = 0;
  report.spam_flow = SpamFlow::GroupSpamBannerReport;
  report.media_type = "image";  // ignored without raw content
  const Node expected =
      NodeBuilder("spam_list")
          .attr("spam_flow", "GroupSpamBannerReport")
          .children({NodeBuilder("message").attr("id", "M1").attr("t", "0").children({}).build()})
          .build();
  EXPECT_EQ(build_spam_list(report), expected);
}

TEST(SpamList, FullReport) {
  SpamReport report;
  report.message_id = "M2";
  report.timestamp = 1700000000;
  report.from = Jid::with_user("1");
  report.participant = Jid::with_user("2");
  report.raw = Bytes{1, 2};
  report.media_type = "image";
  report.local_message_type = "photo";
  report.jid = Jid::with_user_server("g", binary::JidServer::Group);
  report.subject = "Topic";
  report.spam_flow = SpamFlow::StatusReport;
  const Node expected =
      NodeBuilder("spam_list")
          .attr("spam_flow", "StatusReport")
          .attr_string("jid", report.jid->to_string())
          .attr("subject", "Topic")
          .children({NodeBuilder("message")
                         .attr("id", "M2")
                         .attr("t", "1700000000")
                         .attr_string("from", Jid::with_user("1").to_string())
                         .attr_string("participant", Jid::with_user("2").to_string())
                         .children({NodeBuilder("raw")
                                        .attr("v", "3")
                                        .attr("mediatype", "image")
                                        .attr("local_message_type", "photo")
                                        .bytes({1, 2})
                                        .build()})
                         .build()})
          .build();
  const Node built = build_spam_list(report);
  EXPECT_EQ(built, expected);
  // JIDs are text values, not JID values.
  EXPECT_TRUE(built.attrs.find("jid")->is_string());
}

TEST(SpamList, FlowTexts) {
  const struct {
    SpamFlow flow;
    std::string_view text;
  } cases[] = {{SpamFlow::GroupSpamBannerReport, "GroupSpamBannerReport"},
               {SpamFlow::GroupInfoReport, "GroupInfoReport"},
               {SpamFlow::MessageMenu, "MessageMenu"},
               {SpamFlow::ContactInfo, "ContactInfo"},
               {SpamFlow::StatusReport, "StatusReport"}};
  for (const auto& c : cases) EXPECT_EQ(to_text(c.flow), c.text);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::spam
