// profile_picture.h - looking up the picture of a user or group, and setting
// or removing one (namespace "w:profile:picture"; the parent-group lookup
// goes through "w:g2").
//
//   auto query = build_query_iq(ProfilePictureQuery{.target = contact, .full_size = false});
//   ... send it ...
//   auto result = parse_query_response(request, *answer);   // Picture, NotModified, NoPicture, ...
//
// Pure functions: sending, time-outs and IQ error replies are the IQ
// path's.
#ifndef FERRULE_FERROBASE_SRC_IQ_PICTURE_PROFILE_PICTURE_H
#define FERRULE_FERROBASE_SRC_IQ_PICTURE_PROFILE_PICTURE_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::picture {

/// The lookup of one picture.
struct ProfilePictureQuery {
  /// Whose picture (a user or a group); the IQ goes there.
  Jid target;
  /// The full picture (true) or the small preview.
  bool full_size = false;
  /// The picture the caller holds; lets the server answer "unchanged".
  std::optional<std::string> known_id;
  std::optional<Jid> common_gid;
  std::optional<std::string> invite;
  std::optional<std::string> persona_id;
  /// The trusted-contact token for the target, sent as <tctoken>.
  std::optional<binary::Bytes> tc_token;
  /// Asks through the parent group ("w:g2"); no token, group or invite then.
  bool via_parent_group = false;
  /// The IQ's time limit; the IQ path's default when absent.
  std::optional<std::chrono::nanoseconds> timeout;
};

/// A picture the server returned.
struct ProfilePicture {
  std::string id;
  std::string url;
  std::optional<std::string> direct_path;
  std::optional<std::string> hash;
  friend bool operator==(const ProfilePicture&, const ProfilePicture&) = default;
};

/// The outcome of a lookup other than a picture.
enum class PictureStatus : std::uint8_t {
  /// The picture the caller holds is current.
  NotModified,
  /// The target has no picture.
  NoPicture,
  /// The picture is hidden from this account.
  NotAuthorized,
  /// Too many requests.
  RateLimited,
};

/// Picture, or one of the statuses.
using ProfilePictureResult = std::variant<ProfilePicture, PictureStatus>;

/// Setting (`picture` present) or removing (absent) the own picture or a
/// group's (`target`).
struct SetPictureRequest {
  std::optional<binary::Bytes> picture;
  std::optional<Jid> target;
};

/// A failed read; message() is the fixed text.
class ProfilePictureError {
 public:
  explicit ProfilePictureError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  /// ProfilePictureError("<text>").
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const ProfilePictureError&, const ProfilePictureError&) = default;

 private:
  std::string text_;
};

/// The lookup IQ: a "get" to the target holding <picture type query [id]
/// [common_gid] [invite] [persona_id]> (with <tctoken> when a token is
/// given), or in the parent-group form a "get" in "w:g2" holding
/// <pictures><picture parent_group_jid type query [id]/></pictures>.
[[nodiscard]] InfoQuery build_query_iq(const ProfilePictureQuery& query);

/// Reads the lookup answer; only `query.known_id` is consulted (an answer
/// without a picture means NotModified when it is set, NoPicture when not).
[[nodiscard]] std::expected<ProfilePictureResult, ProfilePictureError> parse_query_response(
    const ProfilePictureQuery& query, const binary::NodeRef& response);
[[nodiscard]] std::expected<ProfilePictureResult, ProfilePictureError> parse_query_response(
    const ProfilePictureQuery& query, const binary::Node& response);

/// The set IQ: a "set" to the group or the server; <picture type="image">
/// holding the bytes, or no content at all for a removal.
[[nodiscard]] InfoQuery build_set_iq(const SetPictureRequest& request);

/// The new picture's id. An upload fails without <picture> or its "id"; a
/// removal gives the id when there is one, else the empty text.
[[nodiscard]] std::expected<std::string, ProfilePictureError> parse_set_response(
    const SetPictureRequest& request, const binary::NodeRef& response);
[[nodiscard]] std::expected<std::string, ProfilePictureError> parse_set_response(
    const SetPictureRequest& request, const binary::Node& response);

}  // namespace ferrule::ferrobase::iq::picture

#endif  // FERRULE_FERROBASE_SRC_IQ_PICTURE_PROFILE_PICTURE_H
