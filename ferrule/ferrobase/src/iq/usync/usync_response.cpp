// usync_response.cpp - reading a usync answer: the result section's
// protocol summaries, then the users of the list section.
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/src/iq/usync/detail/protocol_readers.h"
#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using binary::AttrParser;
using binary::JidServer;
using detail::Read;

UsyncParseError missing_list() { return UsyncParseError::missing("USync response is missing <list>"); }

UsyncParseError too_many(std::string_view what, std::size_t cap) {
  return UsyncParseError::too_large("USync response holds more than " + std::to_string(cap) + " " + std::string(what));
}

/// The agent of a user-kind JID carries no meaning and is dropped.
std::optional<Jid> without_user_agent(std::optional<Jid> jid) {
  if (!jid) return jid;
  const auto server = jid->server;
  if (server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
      server == JidServer::HostedLid) {
    jid->agent = 0;
  }
  return jid;
}

Read<UsyncProtocolSummary> read_summary(UsyncProtocolKind kind, const NodeRef& node) {
  UsyncProtocolSummary summary;
  summary.kind = kind;
  ORVO_TRY(error, detail::read_error_info(node));
  summary.error = std::move(error);
  AttrParser attrs(node);
  ORVO_TRY(refresh, detail::narrow_optional_u32(attrs.optional_u64("refresh"), "refresh"));
  summary.refresh = refresh;
  ORVO_TRY_VOID(detail::finish(attrs));
  return summary;
}

Read<std::vector<UsyncProtocolSummary>> read_summaries(const NodeRef& usync) {
  std::vector<UsyncProtocolSummary> summaries;
  const auto* result = usync.child_by_tag("result");
  if (result == nullptr || result->children() == nullptr) return summaries;
  for (const auto& child : *result->children()) {
    const auto kind = protocol_kind_from_str(child.tag.view());
    if (!kind) continue;
    if (summaries.size() >= kMaxProtocolChildren) return std::unexpected(too_many("protocol summaries", kMaxProtocolChildren));
    ORVO_TRY(summary, read_summary(*kind, child));
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

/// One <user>; none when it names nobody (no jid and no contact result).
Read<std::optional<UsyncUserResult>> read_user(const NodeRef& node) {
  UsyncUserResult user;
  AttrParser attrs(node);
  user.jid = without_user_agent(attrs.optional_jid("jid"));
  user.pn_jid = without_user_agent(attrs.optional_jid("pn_jid"));
  ORVO_TRY_VOID(detail::finish(attrs));
  bool has_contact = false;
  if (const auto* children = node.children()) {
    for (const auto& child : *children) {
      const auto tag = result_tag_from_str(child.tag.view());
      if (!tag) continue;
      if (user.results.size() >= kMaxProtocolChildren) {
        return std::unexpected(too_many("protocol results for one user", kMaxProtocolChildren));
      }
      ORVO_TRY(result, detail::read_protocol(*tag, child));
      has_contact = has_contact || *tag == UsyncProtocolResultTag::Contact;
      user.results.push_back(std::move(result));
    }
  }
  if (!user.jid && !has_contact) return std::optional<UsyncUserResult>();
  return std::optional<UsyncUserResult>(std::move(user));
}

Read<UsyncResponse> parse(const NodeRef& answer) {
  const auto* usync = answer.child_by_tag("usync");
  if (usync == nullptr) return std::unexpected(UsyncParseError::missing("USync response is missing <usync>"));
  if (usync->children() == nullptr) return std::unexpected(missing_list());
  UsyncResponse response;
  ORVO_TRY(summaries, read_summaries(*usync));
  response.summaries = std::move(summaries);
  const auto* list = usync->child_by_tag("list");
  if (list == nullptr) return std::unexpected(missing_list());
  const auto* entries = list->children();
  if (entries == nullptr) return response;
  std::size_t seen = 0;
  for (const auto& entry : *entries) {
    if (entry.tag.view() != "user") continue;
    if (++seen > kMaxUsers) return std::unexpected(too_many("users", kMaxUsers));
    ORVO_TRY(user, read_user(entry));
    if (user) response.users.push_back(std::move(*user));
  }
  return response;
}

}  // namespace

std::string protocol_error_text(std::string_view tag, const UsyncErrorInfo& error) {
  std::string text = "usync ";
  text += tag;
  text += " error ";
  text += error.code ? std::to_string(*error.code) : std::string("unknown");
  if (error.text && !error.text->empty()) {
    text += ": ";
    text += *error.text;
  }
  return text;
}

const UsyncProtocolResult* UsyncUserResult::first(UsyncProtocolResultTag tag) const noexcept {
  for (const auto& result : results) {
    if (result.tag == tag) return &result;
  }
  return nullptr;
}

std::expected<UsyncResponse, UsyncParseError> parse_response(const NodeRef& answer) {
  return support::guard_allocation([&] { return parse(answer); },
                                   [] { return UsyncParseError::too_large("USync response is too large to read"); });
}

std::expected<UsyncResponse, UsyncParseError> parse_response(const Node& answer) {
  return support::guard_allocation([&] { return parse(answer.as_ref()); },
                                   [] { return UsyncParseError::too_large("USync response is too large to read"); });
}

}  // namespace ferrule::ferrobase::iq::usync
