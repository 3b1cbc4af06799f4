// privacy.cpp - privacy settings: the list, one change, its new hash.
#include "ferrule/ferrobase/src/iq/privacy/privacy.h"

#include <string_view>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::privacy {
namespace {

using binary::NodeBuilder;
using binary::NodeRef;

std::unexpected<PrivacyError> fail(std::string text) {
  return std::unexpected(PrivacyError(std::move(text)));
}

}  // namespace

std::expected<std::vector<PrivacySetting>, PrivacyError> parse_settings(const NodeRef& response) {
  const auto* privacy = response.child_by_tag("privacy");
  if (privacy == nullptr) return fail("<privacy> child not found");
  std::vector<PrivacySetting> out;
  const auto* children = privacy->children();
  if (children == nullptr) return out;
  for (const auto& child : *children) {
    if (child.tag.view() != "category") continue;
    if (out.size() == kMaxPrivacyCategories) {
      return fail("more than " + std::to_string(kMaxPrivacyCategories) + " categories in <privacy>");
    }
    const auto name = child.attr_text("name");
    if (!name) return fail("missing name in category");
    const auto value = child.attr_text("value");
    if (!value) return fail("missing value in category");
    out.push_back(PrivacySetting{.category = PrivacyCategory::parse(name->view()),
                                 .value = PrivacyValue::parse(value->view())});
  }
  return out;
}

std::expected<std::vector<PrivacySetting>, PrivacyError> parse_settings(const Node& response) {
  return parse_settings(response.as_ref());
}

InfoQuery build_set_setting_iq(const PrivacySettingUpdate& update) {
  auto category =
      NodeBuilder("category").attr("name", update.category.text()).attr("value", update.value.text());
  auto privacy = NodeBuilder("privacy");
  if (update.exceptions) {
    category = std::move(category).attr("dhash", update.exceptions->dhash);
    std::vector<Node> users;
    users.reserve(update.exceptions->users.size());
    for (const auto& user : update.exceptions->users) {
      auto node = NodeBuilder("user")
                      .attr("action", user.action == PrivacyExceptionAction::Add ? "add" : "remove")
                      .attr_jid("jid", user.jid);
      if (user.pn_jid) node = std::move(node).attr_jid("pn_jid", *user.pn_jid);
      users.push_back(std::move(node).build());
    }
    category = std::move(category).children(std::move(users));
    privacy = std::move(privacy).attr("addressing_mode", "lid");
  }
  privacy = std::move(privacy).children(std::vector<Node>{std::move(category).build()});
  return new_set("privacy", server_jid(), std::vector<Node>{std::move(privacy).build()});
}

std::optional<std::string> read_set_dhash(const NodeRef& response) {
  const auto* privacy = response.child_by_tag("privacy");
  if (privacy == nullptr) return std::nullopt;
  const auto* category = privacy->child_by_tag("category");
  if (category == nullptr) return std::nullopt;
  auto dhash = category->attr_text("dhash");
  if (!dhash) return std::nullopt;
  return dhash->str();
}

std::optional<std::string> read_set_dhash(const Node& response) {
  return read_set_dhash(response.as_ref());
}

}  // namespace ferrule::ferrobase::iq::privacy
