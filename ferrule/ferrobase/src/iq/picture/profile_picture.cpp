// profile_picture.cpp - the picture lookup and set requests and their
// answers.
#include "ferrule/ferrobase/src/iq/picture/profile_picture.h"

#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/stanza/tctoken.h"
#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::iq::picture {
namespace {

using binary::NodeBuilder;
using binary::NodeRef;

std::string_view picture_type(bool full_size) noexcept {
  return full_size ? "image" : "preview";
}

std::optional<std::string> attr_string(const NodeRef& node, std::string_view key) {
  auto text = node.attr_text(key);
  if (!text) return std::nullopt;
  return text->str();
}

ProfilePictureResult absent_result(const ProfilePictureQuery& query) {
  return query.known_id ? PictureStatus::NotModified : PictureStatus::NoPicture;
}

}  // namespace

std::string ProfilePictureError::debug_string() const {
  return support::debug_tuple("ProfilePictureError", support::debug_quoted(text_));
}

InfoQuery build_query_iq(const ProfilePictureQuery& query) {
  InfoQuery iq;
  if (query.via_parent_group) {
    auto picture = NodeBuilder("picture")
                       .attr_jid("parent_group_jid", query.target)
                       .attr("type", picture_type(query.full_size))
                       .attr("query", "url");
    if (query.known_id) picture = std::move(picture).attr("id", *query.known_id);
    auto pictures = NodeBuilder("pictures").children(std::vector<Node>{std::move(picture).build()}).build();
    iq = new_get("w:g2", query.target, std::vector<Node>{std::move(pictures)});
  } else {
    auto picture = NodeBuilder("picture").attr("type", picture_type(query.full_size)).attr("query", "url");
    if (query.known_id) picture = std::move(picture).attr("id", *query.known_id);
    if (query.common_gid) picture = std::move(picture).attr_jid("common_gid", *query.common_gid);
    if (query.invite) picture = std::move(picture).attr("invite", *query.invite);
    if (query.persona_id) picture = std::move(picture).attr("persona_id", *query.persona_id);
    if (query.tc_token) {
      picture = std::move(picture).children(std::vector<Node>{stanza::tctoken::build_node(*query.tc_token)});
    }
    iq = new_get("w:profile:picture", query.target, std::vector<Node>{std::move(picture).build()});
  }
  if (query.timeout) iq.timeout = *query.timeout;
  return iq;
}

std::expected<ProfilePictureResult, ProfilePictureError> parse_query_response(
    const ProfilePictureQuery& query, const NodeRef& response) {
  const auto* pictures = response.child_by_tag("pictures");
  const auto& container = pictures != nullptr ? *pictures : response;
  const auto* picture = container.child_by_tag("picture");
  if (picture == nullptr) return absent_result(query);

  if (const auto* error = picture->child_by_tag("error")) {
    const auto code = attr_string(*error, "code");
    if (code == "404") return PictureStatus::NoPicture;
    if (code == "401" || code == "403") return PictureStatus::NotAuthorized;
    if (code == "429") return PictureStatus::RateLimited;
    const auto text = attr_string(*error, "text");
    return std::unexpected(ProfilePictureError("Profile picture error " + code.value_or("0") + ": " +
                                               text.value_or("unknown error")));
  }

  const auto status = attr_string(*picture, "status");
  if (status == "304") return PictureStatus::NotModified;
  if (status == "204") return PictureStatus::NoPicture;
  if (status == "500")
    return std::unexpected(ProfilePictureError("Profile picture server error: status 500"));
  if (status == "405") return std::unexpected(ProfilePictureError("Profile picture not allowed: status 405"));

  auto id = attr_string(*picture, "id");
  if (!id) return absent_result(query);
  auto url = attr_string(*picture, "url");
  if (!url) return absent_result(query);
  return ProfilePicture{.id = std::move(*id),
                        .url = std::move(*url),
                        .direct_path = attr_string(*picture, "direct_path"),
                        .hash = attr_string(*picture, "hash")};
}

std::expected<ProfilePictureResult, ProfilePictureError> parse_query_response(
    const ProfilePictureQuery& query, const Node& response) {
  return parse_query_response(query, response.as_ref());
}

InfoQuery build_set_iq(const SetPictureRequest& request) {
  const Jid to = request.target.value_or(server_jid());
  if (!request.picture) return new_set("w:profile:picture", to, std::nullopt);
  auto picture = NodeBuilder("picture").attr("type", "image").bytes(*request.picture).build();
  return new_set("w:profile:picture", to, std::vector<Node>{std::move(picture)});
}

std::expected<std::string, ProfilePictureError> parse_set_response(const SetPictureRequest& request,
                                                                   const NodeRef& response) {
  const auto* picture = response.child_by_tag("picture");
  if (!request.picture) {
    if (picture == nullptr) return std::string();
    return attr_string(*picture, "id").value_or(std::string());
  }
  if (picture == nullptr)
    return std::unexpected(ProfilePictureError("Set picture response missing 'picture' child"));
  auto id = attr_string(*picture, "id");
  if (!id) return std::unexpected(ProfilePictureError("Set picture response missing 'id' attribute"));
  return std::move(*id);
}

std::expected<std::string, ProfilePictureError> parse_set_response(const SetPictureRequest& request,
                                                                   const Node& response) {
  return parse_set_response(request, response.as_ref());
}

}  // namespace ferrule::ferrobase::iq::picture
