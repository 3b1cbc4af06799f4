#include "ferrule/ferrobase/src/iq/spam/spam_list.h"

#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::spam {

using binary::Node;
using binary::NodeBuilder;

std::string_view to_text(SpamFlow flow) noexcept {
  switch (flow) {
    case SpamFlow::GroupSpamBannerReport: return "GroupSpamBannerReport";
    case SpamFlow::GroupInfoReport: return "GroupInfoReport";
    case SpamFlow::MessageMenu: return "MessageMenu";
    case SpamFlow::ContactInfo: return "ContactInfo";
    case SpamFlow::StatusReport: return "StatusReport";
  }
  return "MessageMenu";
}

Node build_spam_list(const SpamReport& report) {
  auto message = NodeBuilder("message").attr("id", report.message_id).attr_u64("t", report.timestamp);
  if (report.from) message = std::move(message).attr_string("from", report.from->to_string());
  if (report.participant) message = std::move(message).attr_string("participant", report.participant->to_string());
  std::vector<Node> message_children;
  if (report.raw) {
    auto raw = NodeBuilder("raw").attr("v", "3");
    if (report.media_type) raw = std::move(raw).attr_string("mediatype", *report.media_type);
    if (report.local_message_type) raw = std::move(raw).attr_string("local_message_type", *report.local_message_type);
    message_children.push_back(std::move(raw).bytes(*report.raw).build());
  }
  auto list = NodeBuilder("spam_list").attr("spam_flow", to_text(report.spam_flow));
  if (report.jid) list = std::move(list).attr_string("jid", report.jid->to_string());
  if (report.subject) list = std::move(list).attr_string("subject", *report.subject);
  std::vector<Node> list_children;
  list_children.push_back(std::move(message).children(std::move(message_children)).build());
  return std::move(list).children(std::move(list_children)).build();
}

}  // namespace ferrule::ferrobase::iq::spam
