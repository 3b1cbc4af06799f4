#include "ferrule/ferrobase/src/appstate_sync/predownloaded_blob.h"

#include <fmt/format.h>

#include <utility>

#include "ferrule/ferroschema/proto/app_state_sync.pb.h"

namespace ferrule::ferrobase::appstate_sync {

void PredownloadedBlobs::put(std::string direct_path, SharedBytes content) {
  blobs_.insert_or_assign(std::move(direct_path), std::move(content));
}

const SharedBytes* PredownloadedBlobs::find(std::string_view direct_path) const {
  const auto found = blobs_.find(direct_path);
  return found == blobs_.end() ? nullptr : &found->second;
}

std::expected<SharedBytes, support::GeneralError> predownloaded_blob(const PredownloadedBlobs& blobs,
                                                                     const SyncdBlobReference& reference) {
  if (!reference.has_direct_path()) return std::unexpected(support::GeneralError::msg("external blob has no directPath"));
  const std::string& path = reference.direct_path();
  if (!blobs.empty()) {
    if (const SharedBytes* content = blobs.find(path)) return *content;
  }
  return std::unexpected(support::GeneralError::msg(fmt::format("external blob not pre-downloaded: {}", path)));
}

}  // namespace ferrule::ferrobase::appstate_sync
