// predownloaded_blob.h - the external blobs of an app-state sync response,
// downloaded before the response is processed, and the lookup that the
// processing uses for each external reference instead of downloading:
//
//   PredownloadedBlobs blobs;
//   blobs.put(reference.direct_path(), std::move(downloaded));
//   const BlobLookup lookup(blobs);        // handed to the processing
//   ORVO_TRY(content, lookup(reference));  // shares the bytes, copies none
//
// The map is filled before processing starts and only read while it runs,
// so neither the map nor the lookup takes a lock.
#ifndef FERRULE_FERROBASE_SRC_APPSTATE_SYNC_PREDOWNLOADED_BLOB_H
#define FERRULE_FERROBASE_SRC_APPSTATE_SYNC_PREDOWNLOADED_BLOB_H

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferroschema {
class SyncdBlobReference;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::appstate_sync {

using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferroschema::SyncdBlobReference;

/// Downloaded blob contents keyed by their path on the media servers.
class PredownloadedBlobs {
 public:
  /// Stores `content` under `direct_path`, replacing earlier content.
  void put(std::string direct_path, SharedBytes content);
  /// The content stored under exactly `direct_path` (byte for byte), or null.
  [[nodiscard]] const SharedBytes* find(std::string_view direct_path) const;
  [[nodiscard]] std::size_t size() const noexcept { return blobs_.size(); }
  [[nodiscard]] bool empty() const noexcept { return blobs_.empty(); }

 private:
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
  };
  std::unordered_map<std::string, SharedBytes, PathHash, std::equal_to<>> blobs_;
};

/// The content of the blob `reference` points to, sharing the stored bytes.
/// Fails with "external blob has no directPath" for a reference without a
/// path and with "external blob not pre-downloaded: <path>" when nothing is
/// stored under its path. Changes nothing.
[[nodiscard]] std::expected<SharedBytes, support::GeneralError> predownloaded_blob(
    const PredownloadedBlobs& blobs, const SyncdBlobReference& reference);

/// predownloaded_blob over one borrowed map, as the processing calls it.
/// Must not outlive the map.
class BlobLookup {
 public:
  explicit BlobLookup(const PredownloadedBlobs& blobs) noexcept : blobs_(&blobs) {}
  [[nodiscard]] std::expected<SharedBytes, support::GeneralError> operator()(
      const SyncdBlobReference& reference) const {
    return predownloaded_blob(*blobs_, reference);
  }

 private:
  const PredownloadedBlobs* blobs_;
};

}  // namespace ferrule::ferrobase::appstate_sync

#endif  // FERRULE_FERROBASE_SRC_APPSTATE_SYNC_PREDOWNLOADED_BLOB_H
