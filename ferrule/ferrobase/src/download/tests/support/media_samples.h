// media_samples.h - encrypted media files for the download tests, made with
// the local test service's media encryption, and files whose MAC is right
// but whose padding is not (test use only).
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_TESTS_SUPPORT_MEDIA_SAMPLES_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_TESTS_SUPPORT_MEDIA_SAMPLES_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "testkit/localservice/media_blob.h"

namespace ferrule::ferrobase::download::samples {

using Bytes = std::vector<std::uint8_t>;
using testkit::localservice::EncryptedMedia;
using testkit::localservice::Key32;
using testkit::localservice::MediaKind;

/// A media key that follows from `seed`.
[[nodiscard]] Key32 sample_media_key(std::string_view seed);

/// `length` bytes of a pattern that differs from byte to byte.
[[nodiscard]] Bytes sample_plaintext(std::size_t length, std::uint8_t salt = 0);

/// `plaintext` encrypted as the media hosts serve it.
[[nodiscard]] EncryptedMedia sample_media(const Bytes& plaintext, MediaKind kind, const Key32& media_key);

/// `blocks` (a whole number of 16-byte blocks) encrypted with no padding
/// added, followed by a valid MAC: the last block decides what the padding
/// check sees.
[[nodiscard]] Bytes seal_unpadded(const Bytes& blocks, MediaKind kind, const Key32& media_key);

/// `ciphertext` (any length) followed by the MAC a media file of it would
/// carry: the MAC check passes, whatever the ciphertext is.
[[nodiscard]] Bytes append_valid_mac(Bytes ciphertext, MediaKind kind, const Key32& media_key);

/// The raw bytes of a key or digest.
[[nodiscard]] Bytes bytes_of(const Key32& key);

}  // namespace ferrule::ferrobase::download::samples

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_TESTS_SUPPORT_MEDIA_SAMPLES_H
