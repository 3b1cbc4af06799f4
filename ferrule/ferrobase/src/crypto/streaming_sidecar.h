// streaming_sidecar.h - the sidecar of an uploaded media file, built while
// the encrypted stream is fed through it.
//
// The sidecar lets a receiver check a media stream piece by piece: for each
// 64 KiB chunk k of the encrypted upload (its trailing 10-byte MAC
// included) it holds the first 10 bytes of an HMAC-SHA256 over the window
// [k * 65536, k * 65536 + 65552), clipped to the end of the stream; each
// window overlaps the next chunk by 16 bytes.
//
//   ORVO_TRY(sidecar, StreamingSidecar::create(mac_key));
//   sidecar.update(encrypted_piece);   // any number of times
//   ORVO_TRY(bytes, std::move(sidecar).finish());
#ifndef FERRULE_FERROBASE_SRC_CRYPTO_STREAMING_SIDECAR_H
#define FERRULE_FERROBASE_SRC_CRYPTO_STREAMING_SIDECAR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/src/crypto/digest_error.h"

namespace ferrule::ferrobase::crypto {

/// The MAC a sidecar window is computed with. Only HMAC-SHA256 produces a
/// sidecar; another kind makes the sidecar fail at its first window.
enum class MacKind : std::uint8_t { HmacSha256, HmacSha512 };

/// A sidecar under construction. Movable, not copyable; owned by the
/// upload's task.
class StreamingSidecar {
 public:
  static constexpr std::size_t kChunkSize = 65'536;
  static constexpr std::size_t kOverlap = 16;
  static constexpr std::size_t kWindowSize = kChunkSize + kOverlap;
  static constexpr std::size_t kEntrySize = 10;

  /// A sidecar keyed with `key` (the upload's MAC key). Fails only when the
  /// crypto library cannot provide HMAC-SHA256.
  [[nodiscard]] static std::expected<StreamingSidecar, DigestError> create(std::span<const std::uint8_t> key,
                                                                           MacKind kind = MacKind::HmacSha256);

  StreamingSidecar(StreamingSidecar&&) noexcept;
  StreamingSidecar& operator=(StreamingSidecar&&) noexcept;
  ~StreamingSidecar();

  /// Feeds the next bytes of the encrypted stream, closing each window as
  /// the stream passes its end.
  void update(std::span<const std::uint8_t> bytes);
  /// Closes the current window: appends its 10-byte entry and starts the
  /// next window with the overlap bytes already fed. Does nothing when no
  /// byte of the current chunk has been fed.
  void close_chunk();
  /// Closes the open windows (one entry for every chunk the stream reached,
  /// the last ones shorter) and gives the sidecar, or the first error
  /// recorded while building it.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DigestError> finish() &&;

  [[nodiscard]] std::uint64_t bytes_fed() const noexcept { return bytes_fed_; }

 private:
  struct Window;
  StreamingSidecar(std::vector<std::uint8_t> key, MacKind kind, std::unique_ptr<Window> window) noexcept;
  void restart_window(std::span<const std::uint8_t> overlap);
  void record_error(DigestError error);

  std::vector<std::uint8_t> key_;
  MacKind kind_;
  std::unique_ptr<Window> window_;
  std::uint64_t bytes_fed_ = 0;
  std::uint64_t chunk_start_ = 0;
  std::array<std::uint8_t, kOverlap> last_bytes_{};
  std::size_t last_bytes_len_ = 0;
  std::vector<std::uint8_t> sidecar_;
  std::optional<DigestError> error_;
};

}  // namespace ferrule::ferrobase::crypto

#endif  // FERRULE_FERROBASE_SRC_CRYPTO_STREAMING_SIDECAR_H
