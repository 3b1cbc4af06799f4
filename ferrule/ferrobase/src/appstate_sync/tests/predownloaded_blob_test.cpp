#include "ferrule/ferrobase/src/appstate_sync/predownloaded_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/app_state_sync.pb.h"

namespace ferrule::ferrobase::appstate_sync {
namespace {

using ferrule::ferrobase::binary::Bytes;

SyncdBlobReference reference_to(const std::string& path) {
  SyncdBlobReference reference;
  reference.set_direct_path(path);
  return reference;
}

PredownloadedBlobs two_blobs() {
  PredownloadedBlobs blobs;
  blobs.put("/v/t62/snapshot", SharedBytes(Bytes{1, 2, 3}));
  blobs.put("/v/t62/patch-7", SharedBytes(Bytes{9}));
  return blobs;
}

TEST(PredownloadedBlob, AReferenceWithoutPathFailsWithOrWithoutBlobs) {
  const SyncdBlobReference no_path;
  for (const auto& blobs : {PredownloadedBlobs{}, two_blobs()}) {
    const auto result = predownloaded_blob(blobs, no_path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "external blob has no directPath");
  }
  // An empty path is a path: it is looked up like any other.
  const auto empty_path = predownloaded_blob(two_blobs(), reference_to(""));
  ASSERT_FALSE(empty_path.has_value());
  EXPECT_EQ(empty_path.error().message(), "external blob not pre-downloaded: ");
}

TEST(PredownloadedBlob, AnEmptyMapHasNothingPreDownloaded) {
  const auto result = predownloaded_blob(PredownloadedBlobs{}, reference_to("/v/t62/snapshot"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "external blob not pre-downloaded: /v/t62/snapshot");
}

TEST(PredownloadedBlob, PathsMatchByteForByte) {
  const auto blobs = two_blobs();
  for (const std::string path : {"/V/t62/snapshot", "/v/t62/snapshot ", "/v/t62/snapsho", " /v/t62/snapshot"}) {
    const auto result = predownloaded_blob(blobs, reference_to(path));
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().message(), "external blob not pre-downloaded: " + path);
  }
}

TEST(PredownloadedBlob, LookupsShareTheStoredBytesAndLeaveTheMapAsItWas) {
  const auto blobs = two_blobs();
  const BlobLookup lookup(blobs);
  const auto first = lookup(reference_to("/v/t62/snapshot"));
  const auto second = lookup(reference_to("/v/t62/snapshot"));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->to_vector(), (Bytes{1, 2, 3}));
  EXPECT_EQ(first->data(), second->data());  // the same buffer, not a copy
  ASSERT_NE(blobs.find("/v/t62/snapshot"), nullptr);
  EXPECT_EQ(blobs.find("/v/t62/snapshot")->data(), first->data());
  EXPECT_EQ(blobs.size(), 2U);
}

TEST(PredownloadedBlob, ALaterDownloadOfThePathReplacesTheContent) {
  auto blobs = two_blobs();
  blobs.put("/v/t62/patch-7", SharedBytes(Bytes{4, 4}));
  EXPECT_EQ(blobs.size(), 2U);
  const auto result = predownloaded_blob(blobs, reference_to("/v/t62/patch-7"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->to_vector(), (Bytes{4, 4}));
}

}  // namespace
}  // namespace ferrule::ferrobase::appstate_sync
