// picture_request.h - the record of one profile-picture request, as the
// application's picture fetching fills it before building the query.
#ifndef FERRULE_FERROBASE_SRC_IQ_PICTURE_PICTURE_REQUEST_H
#define FERRULE_FERROBASE_SRC_IQ_PICTURE_PICTURE_REQUEST_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::iq::picture {

/// One picture request. Built with make(); the caller fills in what it needs.
struct PictureRequest {
  /// Whose picture.
  binary::Jid target;
  /// Which form of the picture (the caller's numbering, e.g. preview or full).
  std::uint32_t kind = 0;
  /// The id of the picture the caller already has.
  std::optional<std::string> existing_id;
  std::optional<std::string> query;
  std::optional<std::string> invite_code;
  std::optional<std::string> persona_id;
  std::optional<std::string> context;
  /// A group shared with the target, for pictures only its members may see.
  std::optional<binary::Jid> common_group;
  bool is_community = false;

  /// A request for `target`'s picture of `kind`, every optional part absent
  /// and the flag clear.
  [[nodiscard]] static PictureRequest make(const binary::Jid& target, std::uint32_t kind);

  friend bool operator==(const PictureRequest&, const PictureRequest&) = default;
};

}  // namespace ferrule::ferrobase::iq::picture

#endif  // FERRULE_FERROBASE_SRC_IQ_PICTURE_PICTURE_REQUEST_H
